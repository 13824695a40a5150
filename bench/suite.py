#!/usr/bin/env python3
"""Where the time of the README's test command goes: the whole run, its
installs, each tree's build and tests, and each test, from the last run of
scripts/test.sh (its build/suite-times.txt and each tree's ctest JUnit
results). Prints Markdown for bench/README.md."""
import argparse
import os
import sys
import xml.etree.ElementTree as ElementTree

TREES = ("native", "i686", "x86_64", "i686-wine")


def steps(path):
    """{step: seconds} from test.sh's "STEP SECONDS" lines."""
    found = {}
    with open(path) as file:
        for line in file:
            step, _, seconds = line.strip().rpartition(" ")
            if step and seconds.isdigit():
                found[step] = int(seconds)
    return found


def tests(junit):
    """[(seconds, test name, outcome)] of one tree's JUnit results."""
    rows = []
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        rows.append((float(case.get("time") or 0), case.get("name"), case.get("status")))
    return rows


def report(build):
    times = steps(os.path.join(build, "suite-times.txt"))
    lines = ["| step | s |", "| --- | ---: |"]
    lines += ["| %s | %d |" % (step, seconds) for step, seconds in times.items()]
    rows = []
    for tree in TREES:
        junit = os.path.join(build, tree, "ctest-results.xml")
        if os.path.exists(junit):
            rows += [(seconds, tree, name, status) for seconds, name, status in tests(junit)]
    lines += ["", "| tree | test | s | outcome |", "| --- | --- | ---: | --- |"]
    lines += ["| %s | %s | %.1f | %s |" % (tree, name, seconds,
                                           {"run": "passed", "fail": "FAILED"}.get(status, "not run"))
              for seconds, tree, name, status in sorted(rows, reverse=True)]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", metavar="DIR",
                        default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"),
                        help="the build folder of the run (default: this checkout's build/)")
    args = parser.parse_args()
    try:
        print(report(args.build))
    except (OSError, ElementTree.ParseError) as error:
        print("suite.py: no complete run of scripts/test.sh in %s: %s" % (args.build, error),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
