"""Windows Installer packages through msitools: the one place that runs
msiinfo and reads its tables, for the medium check, signing and the SBOM."""
import functools
import os
import re
import subprocess

from .tool import Unreadable

MAGIC = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"  # a compound file, as MSI packages are
# msiinfo export writes three lines of column names, types and keys before the rows.
HEADER_LINES = 3


def msiinfo(*arguments):
    """msiinfo's output and its complaint: libmsi says "string table corrupt?"
    or "iconv failed" on stderr and still exits 0 with rows missing, so any
    line there is a failure, e.g. "string table load failed! (...)"."""
    result = subprocess.run(["msiinfo"] + list(arguments), capture_output=True, text=True,
                            errors="replace", check=False, stdin=subprocess.DEVNULL)
    said = [re.sub(r"^\*\* \(msiinfo:\d+\): \w+ \*\*: [\d:.]+ ", "", line)
            for line in result.stderr.splitlines() if line.strip()]
    if result.returncode != 0:
        return None, "exit code %d" % result.returncode
    if said:
        return None, said[0]
    return result.stdout, None


def tables(path):
    """(the names of a package's tables, None), or (None, why msitools cannot
    list them); read once a run for each version of the file."""
    found = os.stat(path)
    return _tables(path, found.st_size, found.st_mtime_ns, found.st_ino)


@functools.lru_cache(maxsize=None)
def _tables(path, *version):
    text, problem = msiinfo("tables", path)
    return (None, problem) if text is None else (text.split(), None)


def damage(path):
    """Why msitools cannot read a package's list of tables, or None."""
    return tables(path)[1]


def table(path, name):
    """A package's table as a list of rows (lists of texts); [] when it has no
    such table, None when it is not a Windows Installer package at all; an
    Unreadable where msitools reads it as a package but not cleanly (damaged:
    what it would install is unknown)."""
    names, problem = tables(path)
    if names is None and problem.startswith("exit code"):
        return None
    if names is None:
        raise Unreadable("%s: its tables cannot be read (%s): the package is damaged"
                         % (os.path.basename(path), problem))
    if name not in names:
        return []
    text, problem = msiinfo("export", path, name)
    if text is None:
        raise Unreadable("%s: its %s table cannot be read (%s): the package is damaged"
                         % (os.path.basename(path), name, problem))
    return [line.split("\t") for line in text.splitlines()[HEADER_LINES:]]


def is_package(path):
    return table(path, "Property") is not None


def properties(path):
    """A package's Property table as {name: value}; an Unreadable where it
    has none that can be read."""
    rows = table(path, "Property")
    if rows is None:
        raise Unreadable("%s is not a Windows Installer package" % os.path.basename(path))
    return {row[0]: row[1] for row in rows if len(row) >= 2}
