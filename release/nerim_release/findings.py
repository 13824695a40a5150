"""What the medium check finds, as records, and the one way they are written:
for the check's own output and for RELEASE.txt alike."""
import collections

# kind: "error", "warning" or "note"; text: what is found, in plain words.
Finding = collections.namedtuple("Finding", "kind text")
# A check of the medium folder: its findings in the order found, and why it
# could not be checked at all (None where it could).
Check = collections.namedtuple("Check", "folder findings cannot")


class CannotCheck(Exception):
    """The medium cannot be read, or a tool the check needs is missing."""


def count(check, kind):
    return sum(1 for finding in check.findings if finding.kind == kind)


def exit_code(check):
    """0 ready to ship (perhaps with warnings), 1 errors, 2 not checked."""
    return 2 if check.cannot else 1 if count(check, "error") else 0


def finding_lines(check):
    return ["%s: %s" % finding for finding in check.findings]


def verdict(check):
    """The last line: whether the medium may ship, and why not."""
    if check.cannot:
        return "check-medium: cannot check: %s" % check.cannot
    errors, warnings = count(check, "error"), count(check, "warning")
    if errors:
        return "check-medium: %s fails the check: %d error%s above" % (
            check.folder, errors, "s" * (errors != 1))
    return "ok: %s is ready to ship%s" % (
        check.folder, ", with %d warning%s" % (warnings, "s" * (warnings != 1)) if warnings else "")


def lines(check):
    return finding_lines(check) + [verdict(check)]
