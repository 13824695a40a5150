"""Authenticode signatures through osslsigncode: the one place that runs it
and reads what it says, in the words of 2.5 (Debian 12) and 2.9 (Debian 13,
bookworm-backports) alike.

osslsigncode says "Succeeded" when its writes failed (a full disk gives a
cut-off file and exit 0) and for a time stamp whose authority it could not
verify, so its callers verify every copy it writes with verify() and read
the record, never its words. Who signed, the certificates and the stamped
time are read from the signature's own bytes (python3-asn1crypto); its
words decide only its verdict."""
import collections
import datetime
import functools
import os
import re
import subprocess
import tempfile

from asn1crypto import cms, tsp  # tsp: the TSTInfo a time-stamp token holds
from cryptography import x509

# What verify() found, osslsigncode's verdict alone: verified, that it
# exited 0; mismatch, that the signature no longer matches the file's bytes;
# stamp_verified, whether the time stamp's authority chains to the roots
# given; said, the words, for a person only.
Verification = collections.namedtuple("Verification", "verified mismatch stamp_verified said")
# What a signature says of itself, read from its own bytes: certificates, all
# it carries; signer, the certificate its signer info names (None where none
# of them); stamped_at, the time stamp's time (naive UTC), or None.
Signature = collections.namedtuple("Signature", "certificates signer stamped_at")

# What a failed signing run means, as (words it says, the reason; {key},
# {cert}, {pkcs12} and {password} name the caller's files), first match
# wins. The PIN's refusal comes first: the engine then also says the key
# was not found.
SIGN_FAILURES = (
    ("PIN incorrect", "the token refused the PIN in {password} (tried once: a token locks after "
                      "a few wrong tries)"),
    ("PIN locked|PIN_LOCKED", "the token's PIN is locked; unlock it with the token's own tools"),
    ("private key was not found|failed to load private key", "no key in the token matches {key}"),
    ("key values mismatch", "the key {key} does not belong to the certificate {cert}"),
    ("wrong password|mac verify failure|bad decrypt", "wrong password for {pkcs12}"),
    ("failed to read|failed to parse|failed to decode|no certificate",
     "cannot use the key or certificate {credentials}"),
)
OPENSSL_ERROR = re.compile(r"^[0-9A-F]*:error:")
STAMP_VERIFIED = "Timestamp Server Signature verification: ok"


def run(arguments, password=None, timeout=None):
    """(exit code, what it said on stdout and stderr); a password goes through
    its standard input, never its command line. A run past timeout: None."""
    try:
        result = subprocess.run(["osslsigncode"] + arguments, capture_output=True,
                                input=(password or "").encode(), timeout=timeout, check=False)
    except subprocess.TimeoutExpired:
        return None, ""
    said = (result.stdout + result.stderr).decode(errors="replace")
    return result.returncode, said


@functools.lru_cache(maxsize=None)
def verify_options():
    """From 2.8 on, osslsigncode checks the signer's CRL while verifying (it
    fetches it, or wants it given) and fails without it; revocation is
    decided by the caller (certificates.revocation), the same on every
    version, so it is told to leave that out where it knows how."""
    _, said = run(["--help"])
    return ["-ignore-crl"] if "-ignore-crl" in said else []


def extracted(path):
    """The DER signature osslsigncode takes out of a file, or None when the
    file carries none."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "signature.der")
        code, _ = run(["extract-signature", "-in", path, "-out", out])
        if code != 0:
            return None
        with open(out, "rb") as file:
            return file.read()


# osslsigncode 2.5 writes a program's signature as the PE file holds it, in
# a WIN_CERTIFICATE (length, revision 2.0, type PKCS#7); 2.9 writes the
# PKCS#7 alone.
WIN_CERTIFICATE = b"\x00\x02\x02\x00"


def unwrapped(data):
    if len(data) > 8 and data[4:8] == WIN_CERTIFICATE:
        return data[8:int.from_bytes(data[:4], "little")]
    return data


def signature(path):
    """What path's signature says of itself, or None when it carries none;
    one whose bytes cannot be read names no signer."""
    data = extracted(path)
    if data is None:
        return None
    return read_signature(data) or Signature([], None, None)


def read_signature(data):
    """The Signature of a DER PKCS#7, bare or in a WIN_CERTIFICATE, or None."""
    try:
        signed = cms.ContentInfo.load(unwrapped(data))["content"]
        found = [x509.load_der_x509_certificate(c.chosen.dump())
                 for c in signed["certificates"] or () if c.name == "certificate"]
        infos = signed["signer_infos"]
        info = infos[0] if len(infos) else None
        return Signature(found, info and named_signer(info, found), info and stamp_time(info))
    except (ValueError, TypeError, KeyError):
        return None


def named_signer(info, found):
    """The certificate a signer info names by issuer and serial number."""
    sid = info["sid"]
    if sid.name != "issuer_and_serial_number":
        return None
    issuer, serial = sid.chosen["issuer"].dump(), sid.chosen["serial_number"].native
    return next((c for c in found if c.serial_number == serial
                 and c.issuer.public_bytes() == issuer), None)


def stamp_time(info):
    """The time a signer info's time stamp gives, as an RFC 3161 token or an
    older counter-signature carries it; None without one."""
    for attribute in info["unsigned_attrs"] or ():
        kind, value = attribute["type"].native, attribute["values"][0]
        if kind == "microsoft_time_stamp_token":
            token = value["content"]["encap_content_info"]["content"]
            moment = tsp.TSTInfo.load(token.contents)["gen_time"].native
        elif kind == "counter_signature":
            moment = next((a["values"][0].native for a in value["signed_attrs"]
                           if a["type"].native == "signing_time"), None)
        else:
            continue
        if moment is not None:
            return moment.astimezone(datetime.timezone.utc).replace(tzinfo=None)
    return None


def is_signed(path):
    """Whether the file carries a signature: whether osslsigncode can take one out."""
    with tempfile.TemporaryDirectory() as scratch:
        code, _ = run(["extract-signature", "-in", path, "-out", os.path.join(scratch, "s")])
    return code == 0


def remove_signature(path, out):
    """Writes path without its signature to out; False when it cannot."""
    code, _ = run(["remove-signature", "-in", path, "-out", out])
    return code == 0


def sign_failure(said, names):
    """The reason a signing run failed, in words a person can act on."""
    for words, reason in SIGN_FAILURES:
        if re.search(words, said, re.IGNORECASE):
            return reason.format(**names)
    kept = [line for line in said.splitlines() if line.strip() and not OPENSSL_ERROR.match(line)]
    return "osslsigncode failed: %s" % " ".join(kept)


def sign(credentials, options, source, out, password, names):
    """Signs source into out (which must not exist); None, or the reason."""
    arguments = ["sign"] + credentials + options
    if password is not None:
        arguments += ["-readpass", "/dev/stdin"]
    code, said = run(arguments + ["-in", source, "-out", out], password=password)
    return None if code == 0 else sign_failure(said, names)


def authority_problem(code, said, seconds):
    """Why an authority gave no time stamp, in a few words."""
    if code is None:
        return "no answer within %d s" % seconds
    if re.search(r"refused|couldn't connect", said, re.IGNORECASE):
        return "connection refused"
    kept = [line for line in said.splitlines()
            if not OPENSSL_ERROR.match(line) and re.search("fail|error", line, re.IGNORECASE)]
    return kept[0] if kept else "exit code %d" % code


def add_timestamp(authority, source, out, seconds):
    """Adds an RFC 3161 time stamp from authority to the signed source, into
    out (which must not exist); None, or why the authority gave none."""
    code, said = run(["add", "-ts", authority, "-h", "sha256", "-in", source, "-out", out],
                     timeout=seconds)
    if code == 0 and os.path.exists(out) and os.path.getsize(out) > 0:
        return None
    return authority_problem(code, said, seconds)


def read_verification(code, said):
    """The record of what osslsigncode verify said, and how it ended."""
    return Verification(verified=code == 0, mismatch="MISMATCH" in said,
                        stamp_verified=STAMP_VERIFIED in said, said=said)


def verify(path, ca_file, timestamp_ca_file, at=None):
    """Verifies path's signature against the roots in ca_file and its time
    stamp against those in timestamp_ca_file, now or at the moment at (seconds
    since 1970)."""
    moment = [] if at is None else ["-time", str(int(at))]
    code, said = run(["verify", "-CAfile", ca_file, "-TSA-CAfile", timestamp_ca_file] + moment
                     + verify_options() + ["-in", path])
    return read_verification(code, said)
