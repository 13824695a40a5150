"""The roots a signature must chain to, read once from the system's bundle
and the files the engineer gives, and the bundles osslsigncode reads them
from: the same for signing, the release and the medium check."""
import contextlib
import tempfile

from . import certificates
from .tool import Unreadable

SYSTEM_ROOTS = "/etc/ssl/certs/ca-certificates.crt"


def read(path):
    with open(path, "rb") as file:
        return file.read() + b"\n"


def system_roots():
    try:
        return read(SYSTEM_ROOTS)
    except OSError:
        return b""


def given_roots(trust):
    """The certificates of --roots and --ca, each one self-signed: an
    Unreadable naming the file and the certificate otherwise."""
    found = []
    for path, option in ((trust.ca, "--ca"), (trust.roots, "--roots")):
        if path:
            found += certificates.roots_from_pem_file(path, option)
    return found


def anchors(trust):
    """(every root a signature may chain to: --ca's or the system's, and
    --roots'; those given, as given_roots reads them)."""
    given = given_roots(trust)
    base = [] if trust.ca else certificates.from_pem_bytes(system_roots(), skip_bad=True)
    return base + given, given


def intermediates(trust):
    """The certificates of --chain; an Unreadable where it holds none."""
    if not trust.chain:
        return []
    try:
        return certificates.from_pem_file(trust.chain)
    except Unreadable:
        raise Unreadable("cannot read a certificate in %s (--chain, PEM)" % trust.chain)


@contextlib.contextmanager
def bundles(trust):
    """(the roots' bundle, the time-stamping authorities' bundle), files for
    osslsigncode that live as long as the with block."""
    with tempfile.NamedTemporaryFile(prefix="roots-") as roots, \
            tempfile.NamedTemporaryFile(prefix="timestamp-roots-") as stamp_roots:
        roots.write((read(trust.ca) if trust.ca else system_roots())
                    + (read(trust.roots) if trust.roots else b""))
        stamp_roots.write(system_roots() + (read(trust.timestamp_roots) if trust.timestamp_roots
                                            else b""))
        for file in (roots, stamp_roots):
            file.flush()
        yield roots.name, stamp_roots.name
