"""What the medium's signatures are worth to a customer's Windows, said as
findings: whether each still matches its file, chains to a trusted root,
carries its intermediate, is revoked, and how long it verifies. osslsigncode
gives the verdict; who signed and when it was stamped come from the
signature's own bytes."""
import collections
import os

from . import authenticode, certificates, pe_checks
from .findings import CannotCheck
from .medium_rules import DETAILED_PACKAGES, read_bytes
from .names import LM_PACKAGES, LOOKED_FOR, matching
from .tool import Unreadable

# What a file's signature is worth: state, "unsigned", "mismatch",
# "expired", "untrusted" or "ok"; signer, its subject ("an unknown signer"
# where the signature names none it carries); validity, its certificate's
# (not before, not after) or None; stamped_at, the time stamp's time as the
# record says it, or None; stamp_trusted, whether its authority chains to a
# trusted root; carried, the signature's own certificates.
Seen = collections.namedtuple("Seen", "state signer validity stamped_at stamp_trusted carried")


def signature_state(path, bundles):
    """The Seen record of path's signature, against the roots' and the time
    stamps' bundles."""
    facts = authenticode.signature(path)
    if facts is None:
        return Seen("unsigned", None, None, None, False, [])
    verdict = authenticode.verify(path, *bundles)
    validity = certificates.validity(facts.signer) if facts.signer else None
    if verdict.mismatch:
        state = "mismatch"
    elif verdict.verified:
        state = "ok"
    elif validity and not validity[0] <= certificates.now() <= validity[1]:
        state = "expired"
    else:
        state = "untrusted"
    return Seen(state, certificates.subject_text(facts.signer) if facts.signer else "an unknown signer",
                validity, facts.stamped_at and certificates.gmt(facts.stamped_at),
                verdict.stamp_verified, facts.certificates)


def report_lifetime(name, seen, report):
    """How long a good signature verifies: for ever with a trusted time stamp,
    else until its certificate expires."""
    until = "%s UTC" % seen.validity[1] if seen.validity else "the day its certificate expires"
    if seen.stamped_at and seen.stamp_trusted:
        report("note", "%s: signed by %s, time-stamped at %s: the signature outlives the "
               "certificate" % (name, seen.signer, seen.stamped_at))
    elif seen.stamped_at:
        report("warning", "%s: its time stamp (%s) does not chain to a trusted root; Windows "
               "ignores it, and the signature stops verifying on %s" % (name, seen.stamped_at, until))
    else:
        report("note", "%s: signed by %s without a time stamp: it stops verifying on %s, when "
               "the certificate expires" % (name, seen.signer, until))


def signed_files(folder, names):
    """The files a signature matters on, leaving out programs damaged already
    (reported as such) and licence-manager packages past the detailed few."""
    wanted = matching(names, *LOOKED_FOR) + matching(names, LM_PACKAGES)[:DETAILED_PACKAGES]
    return sorted(n for n in wanted if not n.lower().endswith(".exe")
                  or pe_checks.whole_pe_problem(read_bytes(os.path.join(folder, n))) is None)


# A CRL given by hand: its file and its issuer's name.
GivenCrl = collections.namedtuple("GivenCrl", "path issuer")


def given_crl(crl_file):
    """The CRL given by hand, read once, or None without one."""
    if not crl_file:
        return None
    try:
        with open(crl_file, "rb") as file:
            return GivenCrl(crl_file, certificates.load_crl(file.read()).issuer)
    except (OSError, Unreadable):
        raise CannotCheck("%s is not a CRL that can be read (--crl)" % crl_file)


def revocation_report(seen, anchors, cache, crl=None):
    """(kind, text) of what is known of the revocation of a signature's
    signer, or None where its certificate names no CRL; each CRL is fetched
    once. The CRL given by hand (crl, a GivenCrl) speaks for the
    certificates its issuer issued, in place of the one at their
    distribution point."""
    leaf = certificates.signer_among(seen.carried)
    if leaf is None or not certificates.crl_urls(leaf):
        return None
    issuer = next((c for c in seen.carried + anchors if certificates.issued_by(leaf, c)), None)
    if issuer is None:  # no CRL can be held against it: the chain's report says why
        return None
    by_hand = crl.path if crl and crl.issuer == issuer.subject else None
    url = by_hand or certificates.crl_urls(leaf)[0]
    if url not in cache:
        try:
            cache[url] = certificates.revocation(leaf, issuer, by_hand)
        except Unreadable as problem:
            cache[url] = certificates.Revocation("damaged", str(problem))
    state, text = cache[url]
    if state == "good":
        return None
    if state == "revoked":
        return "error", "its signer's certificate was %s" % text
    return ("error" if state == "damaged" else "warning"), text


def missing_intermediate(seen, anchors):
    """The issuer of a signature's signer where the signature carries the
    signer's certificate alone and that issuer is no trusted root: an
    authority issues code-signing certificates from an intermediate, which a
    customer's Windows must find in the signature to build the chain
    offline. None otherwise (a chain that stops at an intermediate the
    signature carries lacks its root: the roots given are to say)."""
    found = seen.carried
    leaf = certificates.signer_among(found)
    if leaf is None or leaf.issuer == leaf.subject:
        return None
    if any(certificates.issued_by(leaf, c) for c in found + anchors if c != leaf):
        return None
    return certificates.name_text(leaf.issuer)


def report_state(name, seen, anchors, report):
    """The error or warning a signature that does not verify is worth."""
    lacking = missing_intermediate(seen, anchors) if seen.state == "untrusted" else None
    if seen.state == "mismatch":
        report("error", "%s: its signature no longer matches its contents (changed after "
               "signing, or damaged in transfer)" % name)
    elif seen.state == "expired":
        report("warning", "%s is signed by %s, whose certificate has expired or is not yet "
               "valid (valid %s to %s UTC) and the signature has no time stamp that a trusted "
               "root vouches for: Windows shows it as invalid"
               % (name, seen.signer, seen.validity[0], seen.validity[1]))
    elif seen.state == "untrusted" and lacking:
        report("error", "%s: its signature lacks the intermediate certificate \"%s\" that "
               "issued its signer's, so Windows cannot build the chain offline (sign it again "
               "with the intermediate in --chain)" % (name, lacking))
    elif seen.state == "untrusted":
        report("warning", "%s is signed by %s, whose certificate does not chain to a "
               "trusted root (give the authority's root with --roots)" % (name, seen.signer))


def check_signatures(folder, names, bundles, anchors, report, crl=None):
    """setup.exe, the packages and the driver's installer: signed files must
    still match their signatures, chain to a trusted root and not be revoked;
    each good signature says how long it verifies."""
    unsigned, crls = [], {}
    for name in signed_files(folder, names):
        seen = signature_state(os.path.join(folder, name), bundles)
        if seen.state == "unsigned":
            unsigned.append(name)
        report_state(name, seen, anchors, report)
        if seen.state in ("ok", "untrusted"):
            report_lifetime(name, seen, report)
            revoked = revocation_report(seen, anchors, crls, crl)
            if revoked:
                report(revoked[0], "%s: %s" % (name, revoked[1]))
    if unsigned:
        report("warning", "not signed: %s" % ", ".join(unsigned))
