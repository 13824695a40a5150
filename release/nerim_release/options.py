"""The options the commands share, each defined once, and the typed records
each command's main reads them into: what the other modules take, never an
argparse Namespace."""
import collections

from . import certificates

# Where the key is: a PKCS#12 file, or a certificate and a key (files or
# PKCS#11 URIs, with the module that reaches them); the file holding its
# password or PIN. Unused fields are None.
Key = collections.namedtuple("Key", "pkcs12 cert key module password_file")
# What a signature must chain to, and with what: roots, the engineer's roots
# file beside the system's; ca, a file in place of the system's roots
# (the check's --ca); chain, the intermediates; crl, a CRL given by hand;
# timestamp_roots, time-stamping authorities' roots beside the system's.
Trust = collections.namedtuple("Trust", "roots ca chain crl timestamp_roots", defaults=(None,) * 5)

HELP = {
    "roots": "root certificates to trust beside the system's (PEM): self-signed roots only, such "
    "as the code-signing root the authority issues under (an authority's bundle holds its "
    "intermediates too: give those with --chain). The signer's own certificate is never trusted "
    "by itself",
    "chain": "the intermediate certificates between the signer's and its root (PEM), such as an "
    "authority's bundle without its root; the signature carries them, so that Windows builds "
    "the chain offline",
    "crl": "the CRL of the signer's issuer (DER or PEM), by hand, in place of the one at the "
    "certificate's distribution point (for a machine offline); it counts only until its nextUpdate",
    "timestamp-ca": "roots of time-stamping authorities that the system's bundle lacks (PEM)",
}


def add_trust_options(parser, chain=True):
    """--roots, --crl and --timestamp-ca, and --chain where signing is done."""
    group = parser.add_argument_group("trust")
    for name in ("roots", "chain", "crl", "timestamp-ca"):
        if name != "chain" or chain:
            group.add_argument("--" + name, metavar="FILE", help=HELP[name])


def add_key_options(parser):
    """Which key signs, and the authorities that stamp: sign's and release's."""
    group = parser.add_argument_group("the key and the time stamp")
    group.add_argument("--pkcs12", metavar="FILE", help="the certificate and key in one PKCS#12 file")
    group.add_argument("--cert", metavar="FILE|URI",
                       help="the certificate (with its chain): a PEM or DER file, or a PKCS#11 URI "
                       "of an object in a token or HSM, as p11tool --list-all names it, such as "
                       "'pkcs11:token=Brenk%%20Signing;object=codesign;type=cert'; a "
                       "certificate file may go with a key in a token")
    group.add_argument("--key", metavar="FILE|URI",
                       help="the key: a PEM or DER file, or a PKCS#11 URI such as "
                       "'pkcs11:token=Brenk%%20Signing;object=codesign;type=private' (never with "
                       "the PIN in it: that goes in --password-file)")
    group.add_argument("--pkcs11-module", metavar="LIB",
                       help="the token's or HSM's PKCS#11 library, for URIs")
    group.add_argument("--password-file", metavar="FILE",
                       help="the key's password or the token's PIN: the file's first line, without "
                       "its line end; what follows it is not read")
    group.add_argument("--timestamp", metavar="URL", action="append", default=[],
                       help="an RFC 3161 time-stamping authority; give several and each is tried in "
                       "turn until one answers. The signature then verifies after the "
                       "certificate expires")


def add_force_option(parser, replaces):
    """--force: what it replaces that is there already (never what the tool did not make)."""
    parser.add_argument("--force", action="store_true", help="replace %s" % replaces)


def trust_from(args):
    return Trust(roots=args.roots, ca=getattr(args, "ca", None), chain=getattr(args, "chain", None),
                 crl=args.crl, timestamp_roots=args.timestamp_ca)


def key_from(args):
    """The Key the options give, or None where they give none."""
    if not (args.pkcs12 or args.cert or args.key or args.pkcs11_module or args.password_file):
        return None
    return Key(args.pkcs12, args.cert, args.key, args.pkcs11_module, args.password_file)


def key_problem(key):
    """What is wrong with the key options as given, for bad usage, or None."""
    uri = certificates.is_uri
    if key.pkcs12:
        if key.cert or key.key or key.module:
            return "give --pkcs12, or --cert with --key, not both"
    elif not (key.cert and key.key):
        return "give --pkcs12 FILE, or --cert with --key"
    if uri(key.key) or uri(key.cert):
        if not key.module:
            return "a PKCS#11 URI needs --pkcs11-module LIB"
        if not uri(key.key):
            return "a certificate in a token goes with a key in a token"
        if not key.password_file:
            return "a key in a token needs --password-file (its PIN)"
        if "pin-value" in key.key + ";" + key.cert:
            return "a PIN written in a URI stands on command lines; put it in --password-file"
    elif key.module:
        return "--pkcs11-module goes with a PKCS#11 URI as --key"
    return None
