#!/usr/bin/env python3
"""Says what ran and how it ended, from ctest's JUnit results, one line a
test by its ctest name: passed (with the count of checks it gave), FAILED,
or not run with the reason the test gave (its line that starts with
"not run:") or the one given with --not-run. What a test shows is said once,
in its own file's header; `ctest -N` lists a tree's tests."""
import argparse
import re
import sys
import xml.etree.ElementTree as ElementTree

# The count a test gives of its own checks, in its last line: a shell
# test's "NAME: N passed, M failed", GoogleTest's "[  PASSED  ] N tests",
# unittest's "Ran N tests".
COUNTS = [re.compile(r"^\S+: (\d+) passed, \d+ failed$"),
          re.compile(r"^\[  PASSED  \] (\d+) tests?\b"),
          re.compile(r"^Ran (\d+) tests?\b")]


def Checks(testcase):
    found = None
    for line in (testcase.findtext("system-out") or "").splitlines():
        for pattern in COUNTS:
            match = pattern.match(line.strip())
            if match:
                found = match.group(1)
    return " (%s check%s)" % (found, "" if found == "1" else "s") if found else ""


def SkipReason(testcase):
    output = testcase.findtext("system-out") or ""
    reasons = [line.strip() for line in output.splitlines() if line.startswith("not run:")]
    return reasons[-1][len("not run:"):].strip() if reasons else "skipped"


def Outcome(testcase):
    status = testcase.get("status")
    if status == "run":
        return "passed" + Checks(testcase)
    if status == "fail":
        return "FAILED"
    return "not run (%s)" % SkipReason(testcase)


def Lines(label, junit_file):
    try:
        suite = ElementTree.parse(junit_file).getroot()
    except (OSError, ElementTree.ParseError) as error:
        return ["%s: no results (%s)" % (label, error)], False
    lines, ok = [], True
    for testcase in suite.iter("testcase"):
        outcome = Outcome(testcase)
        ok = ok and outcome != "FAILED"
        lines.append("%s: %s: %s" % (label, testcase.get("name"), outcome))
    return lines, ok


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("results", nargs="+", metavar="LABEL=JUNIT_XML",
                        help="a test tree's label and its ctest --output-junit file")
    parser.add_argument("--not-run", action="append", default=[], metavar="WHAT=REASON",
                        help="a test or tree that was left out, and why")
    args = parser.parse_args()
    all_ok = True
    for pair in args.results:
        label, _, junit_file = pair.partition("=")
        lines, ok = Lines(label, junit_file)
        all_ok = all_ok and ok
        print("\n".join("  " + line for line in lines))
    for pair in args.not_run:
        what, _, reason = pair.partition("=")
        print("  %s: not run (%s)" % (what, reason))
    return 0 if all_ok else 1


if __name__ == "__main__":
    sys.exit(main())
