"""release/setup-version FILE: the product version of a whole setup.exe, for
the scripts that name a medium after it."""
import argparse

from . import pe_checks
from .tool import Failure


def main(argv):
    parser = argparse.ArgumentParser(prog="setup-version", description=(
        "Prints the product version of a whole setup.exe, as its version resource "
        "gives it; exit 1 with one line saying why when it has none."))
    parser.add_argument("file", metavar="SETUP_EXE")
    path = parser.parse_args(argv).file
    try:
        with open(path, "rb") as file:
            data = file.read()
    except OSError as error:
        raise Failure("%s: %s" % (path, error.strerror))
    version, problem = pe_checks.whole_program_version(data)
    if problem:
        raise Failure("%s %s" % (path, problem))
    print(version)
    return 0
