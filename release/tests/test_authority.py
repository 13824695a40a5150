#!/usr/bin/python3
"""Throwaway code-signing certificates for the tests, made with
python3-cryptography; the one helper every test that signs shares.

  test_authority.py DIR [COMMON_NAME [START END]]
    a self-signed certificate (RSA 3072, code signing, not a CA) in DIR:
    cert.pem, key.pem (encrypted), test.p12 and password.txt (their
    password); with START and END (YYYYMMDDHHMMSSZ) valid only then, to make
    an expired or a not yet valid one. Trusted only where a test gives
    cert.pem as a root.
  test_authority.py --ca CA_DIR CRL_URL
    a test authority as public ones are: a root (root.pem) and an
    intermediate (intermediate.pem) that issues the leaves and publishes its
    CRL as CA_DIR/crl/intermediate.crl, which CRL_URL serves.
  test_authority.py --leaf CA_DIR DIR COMMON_NAME [KEY [USAGE [CRL_URL]]]
    a leaf of that intermediate in DIR (cert.pem, key.pem, password.txt;
    full.pem, the leaf and the intermediate; test.p12, both with the key)
    with CRL and authority-information-access pointers. KEY: rsa3072
    (default), rsa2048, ec256 or ec521; USAGE: codeSigning (default) or
    serverAuth; CRL_URL: another distribution point than the authority's.
  test_authority.py --revoke CA_DIR DIR
    revokes DIR's leaf and publishes the CRL again.
  test_authority.py --token TOKEN_DIR KEY_DIR LABEL
    moves KEY_DIR's key and certificate into a SoftHSM token kept in
    TOKEN_DIR (made there with its own softhsm2.conf and pin.txt, never the
    system's) as the object LABEL, and deletes the key's files: the key then
    exists only in the token. A KEY_DIR with full.pem puts the intermediate
    in the token too. Export SOFTHSM2_CONF=TOKEN_DIR/softhsm2.conf to reach
    it through the module named in TOKEN_DIR/module."""
import datetime
import glob
import os
import secrets
import subprocess
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

KEYS = {"rsa3072": lambda: rsa.generate_private_key(65537, 3072),
        "rsa2048": lambda: rsa.generate_private_key(65537, 2048),
        "ec256": lambda: ec.generate_private_key(ec.SECP256R1()),
        "ec521": lambda: ec.generate_private_key(ec.SECP521R1())}
USAGES = {"codeSigning": ExtendedKeyUsageOID.CODE_SIGNING, "serverAuth": ExtendedKeyUsageOID.SERVER_AUTH}
DAY = datetime.timedelta(days=1)
TOKEN = "Nerim Test Token"


def name(common_name, organization):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, organization),
                      x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def now():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)


def write(path, data, mode=0o644):
    with open(path, "wb") as file:
        file.write(data)
    os.chmod(path, mode)


def read(path):
    with open(path, "rb") as file:
        return file.read()


def pem(*certificates):
    return b"".join(c.public_bytes(serialization.Encoding.PEM) for c in certificates)


def plain_key(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def issue(subject, key, issuer, issuer_key, start, end, extensions):
    """A certificate; issuer None is self-signed. extensions: [(value, critical)]."""
    builder = (x509.CertificateBuilder().subject_name(subject)
               .issuer_name(issuer.subject if issuer else subject).public_key(key.public_key())
               .serial_number(x509.random_serial_number()).not_valid_before(start).not_valid_after(end)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), False)
               .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
                   (issuer_key or key).public_key()), False))
    for value, critical in extensions:
        builder = builder.add_extension(value, critical)
    return builder.sign(issuer_key or key, hashes.SHA256())


def signer_extensions(usage):
    return [(x509.BasicConstraints(ca=False, path_length=None), True),
            (x509.KeyUsage(True, False, False, False, False, False, False, False, False), True),
            (x509.ExtendedKeyUsage([USAGES[usage]]), False)]


def ca_extensions(path_length):
    return [(x509.BasicConstraints(ca=True, path_length=path_length), True),
            (x509.KeyUsage(False, False, False, False, False, True, True, False, False), True)]


def new_key(folder, kind):
    """A new key in folder/key.pem, encrypted with folder/password.txt."""
    password = "test-only-%d" % secrets.randbelow(32768)
    write(os.path.join(folder, "password.txt"), (password + "\n").encode())
    key = KEYS[kind]()
    write(os.path.join(folder, "key.pem"), key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.BestAvailableEncryption(password.encode())), 0o600)
    return key, password


def write_pkcs12(folder, key, certificate, password, others=()):
    write(os.path.join(folder, "test.p12"), pkcs12.serialize_key_and_certificates(
        None, key, certificate, list(others) or None,
        serialization.BestAvailableEncryption(password.encode())), 0o600)


def self_signed(folder, common_name="Nerim Test Signer", start=None, end=None):
    os.makedirs(folder, exist_ok=True)
    key, password = new_key(folder, "rsa3072")
    moment = now()
    when = [datetime.datetime.strptime(t, "%Y%m%d%H%M%SZ") for t in (start, end)] if start \
        else [moment - DAY, moment + 30 * DAY]
    certificate = issue(name(common_name, "Brenk"), key, None, None, when[0], when[1],
                        signer_extensions("codeSigning"))
    write(os.path.join(folder, "cert.pem"), pem(certificate))
    write_pkcs12(folder, key, certificate, password)


def authority(folder, crl_url):
    for part in ("root", "intermediate", "crl"):
        os.makedirs(os.path.join(folder, part), exist_ok=True)
    write(os.path.join(folder, "crl_url"), (crl_url + "\n").encode())
    moment = now()
    root_key, ca_key = KEYS["rsa3072"](), KEYS["rsa3072"]()
    root = issue(name("Nerim Test Root", "Brenk Test CA"), root_key, None, None, moment - DAY,
                 moment + 3650 * DAY, ca_extensions(None))
    ca = issue(name("Nerim Test Code Signing CA", "Brenk Test CA"), ca_key, root, root_key,
               moment - DAY, moment + 1825 * DAY, ca_extensions(0))
    write(os.path.join(folder, "root", "key.pem"), plain_key(root_key), 0o600)
    write(os.path.join(folder, "intermediate", "key.pem"), plain_key(ca_key), 0o600)
    write(os.path.join(folder, "root.pem"), pem(root))
    write(os.path.join(folder, "intermediate.pem"), pem(ca))
    write(os.path.join(folder, "revoked.txt"), b"")
    publish_crl(folder)


def intermediate(folder):
    return (x509.load_pem_x509_certificate(read(os.path.join(folder, "intermediate.pem"))),
            serialization.load_pem_private_key(read(os.path.join(folder, "intermediate", "key.pem")),
                                               None))


def publish_crl(folder):
    """The intermediate's CRL, a week long, listing every serial revoked so far."""
    ca, ca_key = intermediate(folder)
    moment = now()
    builder = x509.CertificateRevocationListBuilder().issuer_name(ca.subject) \
        .last_update(moment - datetime.timedelta(minutes=5)).next_update(moment + 7 * DAY)
    for serial in read(os.path.join(folder, "revoked.txt")).split():
        builder = builder.add_revoked_certificate(x509.RevokedCertificateBuilder().serial_number(
            int(serial)).revocation_date(moment - datetime.timedelta(minutes=1)).build())
    crl = builder.sign(ca_key, hashes.SHA256())
    write(os.path.join(folder, "crl", "intermediate.pem"), crl.public_bytes(serialization.Encoding.PEM))
    write(os.path.join(folder, "crl", "intermediate.crl"), crl.public_bytes(serialization.Encoding.DER))


def leaf(ca_folder, folder, common_name, kind="rsa3072", usage="codeSigning", crl_url=None):
    os.makedirs(folder, exist_ok=True)
    crl_url = crl_url or read(os.path.join(ca_folder, "crl_url")).decode().strip()
    ca, ca_key = intermediate(ca_folder)
    key, password = new_key(folder, kind)
    moment = now()
    certificate = issue(name(common_name, "Brenk"), key, ca, ca_key, moment - DAY, moment + 30 * DAY,
                        signer_extensions(usage) + [
                            (x509.CRLDistributionPoints([x509.DistributionPoint(
                                [x509.UniformResourceIdentifier(crl_url)], None, None, None)]), False),
                            (x509.AuthorityInformationAccess([x509.AccessDescription(
                                x509.oid.AuthorityInformationAccessOID.CA_ISSUERS,
                                x509.UniformResourceIdentifier(
                                    crl_url.rsplit("/", 1)[0] + "/intermediate.cer"))]), False)])
    write(os.path.join(folder, "cert.pem"), pem(certificate))
    write(os.path.join(folder, "full.pem"), pem(certificate, ca))
    write_pkcs12(folder, key, certificate, password, [ca])


def revoke(ca_folder, folder):
    certificate = x509.load_pem_x509_certificate(read(os.path.join(folder, "cert.pem")))
    with open(os.path.join(ca_folder, "revoked.txt"), "a") as file:
        file.write("%d\n" % certificate.serial_number)
    publish_crl(ca_folder)


def time_stamping(folder):
    """A time-stamping authority's own root, in folder: tsa.crt and tsa.key
    (extended key usage critical timeStamping), for timestamp_authority.py."""
    key, moment = KEYS["rsa2048"](), now()
    certificate = issue(name("Nerim Test Time Stamping", "Brenk"), key, None, None, moment - DAY,
                        moment + 3650 * DAY, [
                            (x509.BasicConstraints(ca=True, path_length=None), True),
                            (x509.ExtendedKeyUsage([ExtendedKeyUsageOID.TIME_STAMPING]), True)])
    write(os.path.join(folder, "tsa.key"), plain_key(key), 0o600)
    write(os.path.join(folder, "tsa.crt"), pem(certificate))


def new_token(folder):
    """A SoftHSM token of its own in folder, with its PIN in pin.txt."""
    os.makedirs(os.path.join(folder, "objects"))
    write(os.path.join(folder, "softhsm2.conf"), (
        "directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n"
        % os.path.join(folder, "objects")).encode())
    write(os.path.join(folder, "pin.txt"), ("pin-%d\n" % secrets.randbelow(10 ** 12)).encode())
    write(os.path.join(folder, "module"), b"/usr/lib/softhsm/libsofthsm2.so\n")
    subprocess.run(["softhsm2-util", "--init-token", "--free", "--label", TOKEN,
                    "--pin", token_pin(folder), "--so-pin", "so-pin-%d" % secrets.randbelow(32768)],
                   check=True, stdout=subprocess.DEVNULL)


def token_pin(folder):
    return read(os.path.join(folder, "pin.txt")).decode().strip()


def load_certificate(folder, label, object_id, path):
    module = read(os.path.join(folder, "module")).decode().strip()
    subprocess.run(["p11tool", "--provider", module, "--login", "--write", "--label", label,
                    "--id", object_id, "--load-certificate", path,
                    "pkcs11:token=" + TOKEN.replace(" ", "%20")], check=True, capture_output=True,
                   env=dict(os.environ, GNUTLS_PIN=token_pin(folder)))


def into_token(folder, keys, label):
    folder = os.path.abspath(folder)
    os.environ["SOFTHSM2_CONF"] = os.path.join(folder, "softhsm2.conf")
    if not os.path.exists(os.environ["SOFTHSM2_CONF"]):
        new_token(folder)
    object_id = "%02x" % (len(glob.glob(os.path.join(folder, "objects", "*", "*.object"))) + 1)
    key = serialization.load_pem_private_key(read(os.path.join(keys, "key.pem")),
                                             read(os.path.join(keys, "password.txt")).strip())
    subprocess.run(["softhsm2-util", "--import", "/dev/stdin", "--token", TOKEN, "--label", label,
                    "--id", object_id, "--pin", token_pin(folder)], input=plain_key(key), check=True,
                   stdout=subprocess.DEVNULL)
    load_certificate(folder, label, object_id, os.path.join(keys, "cert.pem"))
    full = os.path.join(keys, "full.pem")
    if os.path.exists(full):  # the leaf, then the intermediate
        issuer = os.path.join(keys, "intermediate.pem")
        write(issuer, read(full).split(b"-----END CERTIFICATE-----\n", 1)[1])
        load_certificate(folder, label + "-issuer", object_id * 2, issuer)
    for name_ in ("key.pem", "test.p12"):
        os.unlink(os.path.join(keys, name_))


MODES = {"--ca": (authority, 2, 2), "--leaf": (leaf, 3, 6), "--revoke": (revoke, 2, 2),
         "--token": (into_token, 3, 3)}


def main(argv):
    if argv[:1] in (["-h"], ["--help"]):
        print(__doc__)
        return 0
    make, least, most = MODES.get(argv[0], (self_signed, 1, 4)) if argv else (None, 1, 1)
    given = argv[1:] if argv and argv[0] in MODES else argv
    if make is None or not least <= len(given) <= most or given[0].startswith("-") or \
            (make is self_signed and len(given) == 3):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    make(*given)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
