"""Signs Windows programs and Windows Installer packages in place with
Authenticode (SHA-256), through osslsigncode, with a key in a file or in a
token or HSM reached through its PKCS#11 module.

Nothing osslsigncode writes is trusted: each signed copy is written beside
its file, verified (the signature against the trusted roots, never the
signer's own certificate; the time stamp against the authorities' roots and at a moment after the
certificate has expired, a program as a whole PE), flushed to disk, and only
when every file has passed renamed over the files. On any failure every file
is untouched.

The key signs each file once. Time stamps are added afterwards, authority
after authority, without the key: an authority that is down never makes a
token see its PIN again, and a PIN the token refuses is never retried (a
token locks after a few wrong tries)."""
import argparse
import collections
import contextlib
import datetime
import os
import shutil
import stat
import tempfile

from . import authenticode, certificates, msi, options, pe_checks, staging, tool, trust
from .tool import Unreadable

TOOL = "sign"
# Each authority has this long to answer; one that hangs is passed over.
AUTHORITY_SECONDS = 60
# A day after the certificate expires: the moment a lasting signature must
# still verify at.
AFTER_EXPIRY_SECONDS = 86400

# What to sign with: key (an options.Key), trust (an options.Trust), the
# time-stamping authorities to try in turn, and what the elevation prompt
# shows (description, url, or None).
Order = collections.namedtuple("Order", "key trust authorities description url",
                               defaults=((), None, None))
# What was signed, for the caller's record: signer ("SUBJECT, valid FROM to
# TO"), key_place ("key: in ..."), expires (the certificate's end, as openssl
# writes it), files [SignedFile], chain (the subjects from the signer's to
# the root's), roots (the --roots given, as "SUBJECT, SHA-256 FINGERPRINT"),
# revocation (what is known of it, in the record's words), warnings (what
# the release engineer must know of this signature, kept in RELEASE.txt).
Signing = collections.namedtuple("Signing", "signer key_place expires files chain roots revocation warnings",
                                 defaults=((),))
# authority and stamped_at are None without a time stamp.
SignedFile = collections.namedtuple("SignedFile", "path authority stamped_at")
# The signer checked before anything is built or signed: the password or
# PIN read once, the chain, the roots given, the revocation text, the
# credentials' own certificates, the warnings.
Prepared = collections.namedtuple("Prepared", "password chain given revocation found warnings")
# What one signing run passes to each file's: the credentials' arguments,
# osslsigncode's other options, the password, the bundles (roots, time
# stamps' roots), the moment a stamped signature must still verify at, the
# files named in its reasons, and the staged names to remove at the end.
Run = collections.namedtuple("Run", "credentials options password bundles expires_at names temporary")

EPILOG = """The certificate must be valid now. Every FILE is checked before any is
signed, and none is replaced unless all were signed and verified. The password
or PIN never appears on a command line or in what this prints, and a PIN the
token refuses is not tried again. Prints "signer: SUBJECT, valid FROM to TO",
where the key is, and "signed FILE" for each file (with the authority and time
of its time stamp); without --timestamp the last line says when the
signatures stop verifying.

Exit codes: 0 every file signed; 1 a file could not be (one "sign:" line says
which and why; no file was changed); 2 bad usage."""


def readable(path):
    return os.path.isfile(path) and os.access(path, os.R_OK)


def check_key_inputs(key, given):
    """Every file the key and trust options name readable, and the programs there."""
    if key.module and not readable(key.module):
        raise tool.Failure("cannot load the PKCS#11 module %s: it is not a readable file"
                           % key.module)
    for path in (key.pkcs12, key.cert, key.key, key.password_file, given.timestamp_roots,
                 given.chain, given.roots, given.crl):
        if path and not certificates.is_uri(path) and not readable(path):
            raise tool.Failure("cannot read %s" % path)
    for program in ["osslsigncode"] + (["p11tool"] if key.module else []):
        if shutil.which(program) is None:
            raise tool.Failure("%s is not installed (see release/README.md)" % program)


def whole_file_problem(path):
    """Why path is not a whole program or package, worded to follow its name, or None."""
    with open(path, "rb") as file:
        data = file.read()
    if data.startswith(msi.MAGIC):
        problem = msi.damage(path)
        return problem and "is damaged: msitools cannot read its tables (%s)" % problem
    if not data.startswith(b"MZ"):
        return "is neither a Windows program (PE) nor a Windows Installer package"
    return pe_checks.whole_pe_problem(data)


def check_files(files, replace):
    """Every file to sign whole and not signed already (unless replace)."""
    for path in files:
        if not (readable(path) and os.access(path, os.W_OK)):
            raise tool.Failure("cannot read and write %s (or it is not a file)" % path)
        problem = whole_file_problem(path)
        if problem:
            raise tool.Failure("%s %s; it is not signed" % (path, problem))
        if not replace and authenticode.is_signed(path):
            raise tool.Failure("%s is signed already; --replace signs it anew" % path)


def read_certificates(key, password):
    """The credentials' certificates, the signer's first."""
    try:
        if key.pkcs12:
            return certificates.from_pkcs12(key.pkcs12, password)
        if certificates.is_uri(key.cert):
            return certificates.from_token(key.module, key.cert)
        return certificates.from_file(key.cert)
    except Unreadable:
        if key.pkcs12:
            raise tool.Failure("wrong password for %s, or it is not a PKCS#12 file" % key.pkcs12)
        if certificates.is_uri(key.cert):
            raise tool.Failure("no certificate in the token matches %s" % key.cert)
        raise tool.Failure("cannot read a certificate in %s" % key.cert)


def credential_arguments(key, certs_file, extra_file):
    """The certificate always from certs_file (the signer's and the
    intermediates, read already), so that a token is logged in to once, for
    the key; a PKCS#12 file's own, with the intermediates it lacks in
    extra_file."""
    if key.pkcs12:
        return ["-pkcs12", key.pkcs12] + (["-ac", extra_file] if extra_file else [])
    if certificates.is_uri(key.key):
        return ["-pkcs11module", key.module, "-key", key.key, "-certs", certs_file]
    return ["-certs", certs_file, "-key", key.key]


def free_space_hint(path):
    """"; the file system holding it has N KiB free" when that is too little
    for two more copies of it, the likely cause of a failed write."""
    free = staging.free_kib(os.path.dirname(path) or ".")
    try:
        needed = os.path.getsize(path) // 512 + 16
    except OSError:
        return ""
    return "" if free is None or free >= needed else "; the file system holding it has %d KiB free" % free


def stamp(signed, scratch, authorities):
    """Adds a time stamp to the signed copy from the first authority that
    answers; returns that authority. The key is not used."""
    tried = []
    for authority in authorities:
        if os.path.lexists(scratch):
            os.unlink(scratch)
        problem = authenticode.add_timestamp(authority, signed, scratch, AUTHORITY_SECONDS)
        if problem is None:
            os.replace(scratch, signed)
            return authority
        tried.append("%s: %s" % (authority, problem))
    raise tool.Failure("no time-stamping authority answered (%s)" % "; ".join(tried))


def signed_copy_problem(path, signed, order, run):
    """Why the signed copy cannot replace path, or None; a stamped one must
    verify with its time stamp, now and after the certificate has expired."""
    verification = authenticode.verify(signed, *run.bundles)
    problem = whole_file_problem(signed)
    if not problem and not verification.verified:
        problem = "its signature does not verify against the trusted roots (the system's%s)" % (
            " and %s" % order.trust.roots if order.trust.roots else "")
    if not problem and order.authorities:
        if not verification.stamp_verified:
            return ("its time stamp does not verify against the authorities' roots (the system's%s); "
                    "give the authority's root with --timestamp-ca" % (
                        " and %s" % order.trust.timestamp_roots if order.trust.timestamp_roots else ""))
        if not authenticode.verify(signed, *run.bundles, at=run.expires_at).verified:
            return "its time-stamped signature would stop verifying when the certificate expires"
    if problem:
        return "the signed copy osslsigncode wrote is not whole (%s)%s" % (problem,
                                                                           free_space_hint(path))
    return None


def staged_pair(path, temporary):
    """Two new names beside path (for the unsigned and the signed copy),
    which do not exist: osslsigncode writes only files that do not."""
    try:
        pair = [staging.staged(path), staging.staged(path)]
    except OSError as error:
        raise tool.Failure("%s: cannot write beside it in %s: %s" % (
            path, os.path.dirname(path) or ".", error.strerror))
    temporary.extend(pair)
    for name in pair:
        os.unlink(name)
    return pair


def unsigned_copy(path, unsigned):
    """path without any signature, at unsigned."""
    if authenticode.is_signed(path):
        if not authenticode.remove_signature(path, unsigned):
            raise tool.Failure("cannot remove the signature of %s" % path)
        return
    try:
        shutil.copy2(path, unsigned)
    except OSError as error:
        raise tool.Failure("cannot copy %s beside it: %s%s; %s is untouched" % (
            path, error.strerror, free_space_hint(path), path))


def sign_copy(path, order, run):
    """Signs path into a copy beside it, stamps and verifies it and flushes
    it; returns (the copy, its SignedFile)."""
    unsigned, signed = staged_pair(path, run.temporary)
    unsigned_copy(path, unsigned)
    problem = authenticode.sign(run.credentials, run.options, unsigned, signed, run.password,
                                run.names)
    if problem:
        raise tool.Failure("%s: %s%s" % (path, problem, free_space_hint(path)))
    authority = None
    if order.authorities:
        try:
            authority = stamp(signed, unsigned, order.authorities)
        except tool.Failure as failure:
            raise tool.Failure("%s: %s; %s is untouched" % (path, failure, path))
    problem = signed_copy_problem(path, signed, order, run)
    if problem:
        raise tool.Failure("%s: %s; %s is untouched" % (path, problem, path))
    # Flushed now, so that the renames at the end, after every file has
    # passed, have nothing left to fail on.
    try:
        os.chmod(signed, stat.S_IMODE(os.stat(path).st_mode))
        staging.flush(signed)
    except OSError:
        raise tool.Failure("%s: cannot flush the signed copy to disk; %s is untouched" % (path, path))
    return signed, SignedFile(path, authority, stamped_at(signed) if authority else None)


def stamped_at(path):
    """The time its signature's time stamp gives, as the record says it."""
    found = authenticode.signature(path)
    return certificates.gmt(found.stamped_at) if found and found.stamped_at else None


def signed_line(signed_file):
    if signed_file.authority is None:
        return "signed %s" % signed_file.path
    return "signed %s, time-stamped by %s at %s" % (signed_file.path, signed_file.authority,
                                                    signed_file.stamped_at)


def checked_chain(signer, pool, given, cannot):
    """(the chain from signer to a trusted root, the roots given, the
    revocation text), or a tool.Failure saying why it cannot sign."""
    try:
        anchors, roots = trust.anchors(given)
    except Unreadable as reason:
        raise tool.Failure(str(reason))
    try:
        chain = certificates.chain_to_root(signer, pool, anchors)
        issuer = chain[1] if len(chain) > 1 else signer
        revocation = certificates.revocation(signer, issuer, given.crl)
    except Unreadable as reason:
        raise tool.Failure(cannot + str(reason))
    if revocation.state == "revoked":
        raise tool.Failure(cannot + "its certificate was " + revocation.text)
    return chain, roots, revocation.text


def checked_signer(key, given, password):
    """The signer's certificate, checked before the key is used: valid now,
    a code-signing profile, a chain to a trusted root, not revoked. Returns
    the Prepared record's fields after the password."""
    found = read_certificates(key, password)
    signer, cannot = found[0], "cannot sign with %s: " % (key.pkcs12 or key.cert)
    problem = certificates.validity_problem(signer, certificates.now())
    problems, warnings = certificates.profile_problems(signer)
    if problem or problems:
        raise tool.Failure(cannot + "; ".join(([problem] if problem else []) + problems))
    try:
        pool = found[1:] + trust.intermediates(given)
    except Unreadable as reason:
        raise tool.Failure(str(reason))
    chain, roots, revocation = checked_chain(signer, pool, given, cannot)
    return chain, roots, revocation, found, warnings + lasting_warnings(chain)


def lasting_warnings(chain):
    """What the signer's chain means for the customers, beyond its validity."""
    warnings = []
    if len(chain) == 1:
        warnings.append("the signer's certificate is its own root (%s): no authority vouches for "
                        "it, and only machines that were given it as a root trust the signature"
                        % certificates.subject_text(chain[0]))
    if not isinstance(chain[0].public_key(), certificates.rsa.RSAPublicKey):
        warnings.append("the signer's key is not RSA: Windows 11's Smart App Control refuses "
                        "signatures made with elliptic-curve keys; sign with an RSA key")
    return warnings


def prepare(key, given):
    """Everything about the key that can be known before a file is signed:
    its files, the module, the password, the signer's chain and revocation.
    A tool.Failure where any of it is wrong; no file is touched."""
    check_key_inputs(key, given)
    if key.module and not certificates.module_loads(key.module):
        raise tool.Failure("cannot load the PKCS#11 module %s" % key.module)
    password = certificates.password_line(key.password_file)
    return Prepared(password, *checked_signer(key, given, password))


def signing_record(key, prepared):
    """The Signing record of what prepare found, before a file is signed."""
    signer = prepared.chain[0]
    start, end = certificates.validity(signer)
    return Signing("%s, valid %s to %s" % (certificates.subject_text(signer),
                                           certificates.gmt(start), certificates.gmt(end)),
                   certificates.key_place(key.key, key.pkcs12, key.module),
                   certificates.gmt(end), [], [certificates.subject_text(c) for c in prepared.chain],
                   ["%s, SHA-256 %s" % (certificates.subject_text(c), certificates.fingerprint(c))
                    for c in prepared.given], prepared.revocation, prepared.warnings)


def print_signer(record):
    for warning in record.warnings:
        print("warning: %s" % warning)
    print("signer: %s" % record.signer)
    print(record.key_place)
    print(chain_line(record.chain))
    print(revocation_line(record.revocation))


def chain_line(chain):
    """The chain as sign and RELEASE.txt say it, from the signer to its root."""
    return "chain: %s" % " < ".join('"%s"' % subject for subject in chain)


def revocation_line(text):
    return text if text.startswith("revocation") else "revocation: " + text


def reason_names(key):
    """The caller's files, as a failed signing run's reason names them."""
    return {"password": key.password_file, "key": key.key, "cert": key.cert,
            "pkcs12": key.pkcs12 or key.key,
            "credentials": key.pkcs12 or "%s and %s" % (key.cert, key.key)}


@contextlib.contextmanager
def signing_run(order, prepared):
    """The Run every file's signing shares, its files alive for the with block."""
    chain = prepared.chain
    # The signature carries the signer's certificate and the intermediates,
    # never the root: Windows has that, or the chain is not one to ship.
    intermediates = chain[1:-1] if len(chain) > 2 else []
    lacking = [c for c in intermediates if c not in (prepared.found[1:] if order.key.pkcs12 else [])]
    end = certificates.validity(chain[0])[1]
    options = ["-h", "sha256"] + (["-n", order.description] if order.description else []) + (
        ["-i", order.url] if order.url else [])
    with trust.bundles(order.trust) as bundles, \
            tempfile.NamedTemporaryFile() as certs, tempfile.NamedTemporaryFile() as extra:
        certs.write(certificates.pem([chain[0]] + intermediates))
        extra.write(certificates.pem(lacking))
        for file in (certs, extra):
            file.flush()
        yield Run(credential_arguments(order.key, certs.name, extra.name if lacking else None),
                  options, prepared.password, bundles,
                  (end - datetime.datetime(1970, 1, 1)).total_seconds() + AFTER_EXPIRY_SECONDS,
                  reason_names(order.key), [])


def put_copies_in_place(copies, record):
    for (copy, signed_file) in copies:
        try:
            staging.put_in_place(copy, signed_file.path)
        except staging.StagingError as problem:
            raise tool.Failure("cannot replace %s: %s" % (signed_file.path, problem))
        print(signed_line(signed_file))
        record.files.append(signed_file)


def sign_files(order, files, replace=False, prepared=None):
    """Signs files in place as the module's docstring says and prints what
    sign prints; returns the Signing record. A failure is a tool.Failure,
    every file untouched. prepared is prepare(), where it was called before."""
    check_files(files, replace)
    prepared = prepared or prepare(order.key, order.trust)
    record = signing_record(order.key, prepared)
    print_signer(record)
    for folder in sorted({os.path.dirname(path) or "." for path in files}):
        staging.remove_stale(folder, lambda text: tool.note(TOOL, text))
    with signing_run(order, prepared) as run:
        try:
            put_copies_in_place([sign_copy(path, order, run) for path in files], record)
        finally:
            for path in run.temporary:
                if os.path.lexists(path):
                    os.unlink(path)
    if not order.authorities:
        print("note: no --timestamp: these signatures stop verifying on %s, when the certificate "
              "expires" % record.expires)
    return record


def main(argv):
    parser = argparse.ArgumentParser(
        prog=TOOL, description=__doc__.split("\n\n")[0], epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    options.add_key_options(parser)
    options.add_trust_options(parser)
    parser.add_argument("--description", metavar="TEXT",
                        help="what the elevation prompt shows as the program's name")
    parser.add_argument("--url", metavar="URL",
                        help="what the elevation prompt shows as its \"more information\" link")
    parser.add_argument("--replace", action="store_true",
                        help="sign files that are signed already, replacing that signature (else "
                        "they are refused)")
    parser.add_argument("files", metavar="FILE", nargs="*",
                        help="a Windows program (.exe) or Windows Installer package (.msi, .msi_) "
                        "to sign in place: each is signed in a copy beside it, verified, and "
                        "renamed over it only when all are")
    args = parser.parse_args(argv)
    key = options.key_from(args)
    problem = options.key_problem(key) if key else "give --pkcs12 FILE, or --cert with --key"
    if problem or not args.files:
        parser.error(problem or "no file to sign")
    order = Order(key, options.trust_from(args), tuple(args.timestamp), args.description, args.url)
    sign_files(order, args.files, args.replace)
    return 0
