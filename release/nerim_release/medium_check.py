"""Checks an installation medium folder before it ships.

Says, in plain words, what setup.exe would silently act on: files that are
missing, misnamed or not what their names say; a setup.exe and a main package
of different versions, so that the markers go where setup.exe never looks;
licence-manager packages that would be installed again on every run or picked
by chance; Authenticode signatures that no longer match their files, or that
chain to no trusted root. Reads the packages with msitools, setup.exe with
pefile and the signatures with osslsigncode (its verdict) and asn1crypto
(who signed, and when it was stamped).

Exit codes: 0 ready to ship (perhaps with warnings), 1 errors, 2 the medium
cannot be checked (unreadable, msitools, pefile or osslsigncode missing, a
root given that is not self-signed, a CRL that cannot be read) or bad usage.
The last line is the verdict: "ok: FOLDER is ready to ship", or
"check-medium: FOLDER fails the check: N errors above", or
"check-medium: cannot check: WHY".

Errors about the folder itself: anything that is not a regular file (a
folder, a FIFO, a device, a link to one, a dangling or looping link: named,
never opened); a hidden file (such as a `.setup.exe.staged.*` leftover of a killed
signing run); a name Windows cannot hold (`<>:"\\|?*`, a control character, a
trailing dot or space, a device name such as `NUL`); a name outside ASCII
(`setup.exe` finds files through the administrator's ANSI code page, which may
not hold it, so such names are refused rather than stored in the zip with
its UTF-8 flag); two names that differ only in letter case (Windows keeps
one of them, and which one is not yours to choose).

Errors: `setup.exe` missing, not a whole Windows program (cut off, sections
or signature beyond the end of the file, a checksum its bytes do not match),
the 64-bit build, without
the administrator manifest or without the version resource; a main package
missing or no Windows Installer package, or one that installs its "optLS" or
"optDD" marker anywhere but where that `setup.exe` looks (the folder named
after the version in `setup.exe`'s version resource, under either Program
Files folder): the most likely release mistake, a main package and a
`setup.exe` of different versions; no licence-manager package, or several
(only the first the file system lists is used); a licence-manager file name
whose version, cut as `setup.exe` cuts it, is empty or ends in an upper-case
extension; a licence-manager package that is no Windows Installer package or
whose product name lacks "Sentinel", "License Manager" or that version; an
scripting engine's package that is no Windows Installer package; any package whose tables
libmsi cannot read cleanly ("string table corrupt?": damaged, so what it would
install is unknown), named with the table; a driver installer that is empty
or not a whole Windows program (the same rule as `setup.exe`'s, shared with
`sign` and the build's own check). Of many licence-manager packages the
first five are named and read. Warnings: the scripting engine's package or the driver
installer missing; another driver version beside the right one (never used);
a main package that installs no marker; any file named in another letter case
than `setup.exe` uses (it still finds it). Signatures (through osslsigncode):
a signed `setup.exe`, package or driver installer whose signature no longer
matches its contents (changed after signing, or damaged in transfer) is an
error; one whose certificate has expired or is not yet valid, without a time
stamp, a warning saying so; one whose certificate does not chain to a trusted
root (the system's CA bundle, or the one given with `--ca FILE`, and those of
`--roots FILE`) a warning naming the signer; a signer whose certificate its
CRL lists as revoked an error, one whose CRL cannot be reached or is past its
nextUpdate a warning ("revocation not checked"); a signature that carries
its signer's certificate without the intermediate that issued it an error
(Windows cannot build the chain offline); a time stamp whose authority chains to no trusted root (the
system's bundle and `--timestamp-ca FILE`) a warning: Windows ignores it;
unsigned files one warning for all. Each other signature gets a note: the
time it was stamped at, or, unstamped, the day it stops verifying. "Signed"
means what it means to `sign`: osslsigncode can take a signature out of
the file.
"""
import argparse
import os
import shutil

from . import findings, medium_rules, options, sbom, signature_report, trust
from .findings import CannotCheck
from .names import MAIN_PACKAGE, SCRIPTING_ENGINE, SETUP, matching
from .tool import Unreadable


def check_medium(folder, report, given, sbom_file=None):
    """Every rule on the medium in folder, against the trust given (an options.Trust)."""
    try:
        names = os.listdir(folder)
    except OSError as error:
        raise CannotCheck("cannot read the folder %s: %s" % (folder, error.strerror))
    kept = medium_rules.check_names(folder, names, report)
    # A file whose name was refused gets no second error as if it were missing.
    refused, names = sorted(set(names) - set(kept)), kept
    medium_rules.check_letter_case(names, report)
    setup = matching(names, SETUP)
    versions = [medium_rules.setup_version(folder, name, report) for name in setup]
    version = next((v for v in versions if v), None)
    if not setup and not matching(refused, SETUP):
        report("error", "setup.exe is missing")
    main = medium_rules.package_path(folder, names, MAIN_PACKAGE, report, (
        "error", "%s is missing: setup.exe would hand msiexec a package that is not there"
        % MAIN_PACKAGE), refused)
    if main and version:
        medium_rules.check_markers(main, version, report)
    medium_rules.check_licence_manager(folder, names, report, refused)
    medium_rules.package_path(folder, names, SCRIPTING_ENGINE, report, (
        "warning", "%s is missing: the licence manager is installed without the scripting "
        "engine" % SCRIPTING_ENGINE), refused)
    medium_rules.check_driver(folder, names, report)
    check_signatures(folder, names, given, report)
    if sbom_file:
        sbom.check_sbom(folder, names, sbom_file, report)


def check_signatures(folder, names, given, report):
    crl = signature_report.given_crl(given.crl)
    with trust.bundles(given) as bundles:
        anchors, _ = trust.anchors(given)
        signature_report.check_signatures(folder, names, bundles, anchors, report, crl)


def check_tools(folder, given):
    """What keeps the medium from being checked at all: a CannotCheck."""
    if not os.path.isdir(folder):
        raise CannotCheck("%s is not a folder" % folder)
    for program, package in (("msiinfo", "msitools"), ("osslsigncode", "osslsigncode")):
        if shutil.which(program) is None:
            raise CannotCheck("%s is not installed (Debian package %s)" % (program, package))
    try:
        trust.given_roots(given)
    except Unreadable as reason:
        raise CannotCheck(str(reason))


def run_check(folder, given, sbom_file=None):
    """The Check of the medium in folder: its findings, or why it cannot be
    checked. given: an options.Trust."""
    found = []
    try:
        check_tools(folder, given)
        check_medium(folder, lambda kind, text: found.append(findings.Finding(kind, text)),
                     given, sbom_file)
    except CannotCheck as problem:
        return findings.Check(folder, found, str(problem))
    return findings.Check(folder, found, None)


def main(argv):
    parser = argparse.ArgumentParser(
        prog="check-medium", description=__doc__.strip().split("\n\n")[1],
        epilog="\n\n".join(__doc__.strip().split("\n\n")[2:]),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ca", metavar="FILE",
                        help="the roots signatures must chain to, in place of the system's (%s); "
                        "self-signed only. --roots adds roots beside the system's instead"
                        % trust.SYSTEM_ROOTS)
    options.add_trust_options(parser, chain=False)
    parser.add_argument("--sbom", metavar="FILE",
                        help="the release's CycloneDX SBOM (Nerim-<version>.cdx.json): every file "
                        "must be in it, with the same name, SHA-256 and version, and nothing else")
    parser.add_argument("folder", metavar="MEDIUM_FOLDER")
    args = parser.parse_args(argv)
    check = run_check(args.folder, options.trust_from(args), args.sbom)
    for line in findings.lines(check):
        print(line)
    return findings.exit_code(check)
