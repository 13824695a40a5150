"""The medium's rules: what setup.exe would silently act on, said as
findings. Its files' names, setup.exe itself, the main package's markers
against the folder setup.exe probes, the licence manager's packages and
the driver's installer. Reads the packages through msi and setup.exe
through pe_checks; each rule says what it finds through report(kind, text)."""
import os
import re
import stat

import pefile

from . import msi, pe_checks
from .findings import CannotCheck
from .names import (ANY_DRIVER, DRIVER, LM_PACKAGES, LM_PREFIX, LOOKED_FOR, MAIN_PACKAGE, MARKERS,
                    PRODUCT_FOLDER, matching)
from .tool import Unreadable

# The Windows Installer folders that stand for the two Program Files folders
# setup.exe probes: "<drive>:\Program Files (x86)\" and "<drive>:\Program Files\".
PROGRAM_FILES = ("ProgramFilesFolder", "ProgramFiles64Folder")


# Beyond this many licence-manager packages the medium is wrong anyway; reading
# each of ten thousand would take minutes and say nothing more.
DETAILED_PACKAGES = 5


WINDOWS_RESERVED = re.compile(r"(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\..*)?$", re.IGNORECASE)


def licence_manager_version(name):
    """The version text exactly as setup.exe cuts it from a package name."""
    end = name.find(".msi")
    if end < len(LM_PREFIX):
        end = len(name)
    return name[len(LM_PREFIX):end]


def read_bytes(path, count=None):
    try:
        with open(path, "rb") as file:
            return file.read() if count is None else file.read(count)
    except OSError as error:
        raise CannotCheck("cannot read %s: %s" % (path, error.strerror))


def setup_version(folder, name, report):
    """Checks setup.exe and returns the version it was built for, or None."""
    data = read_bytes(os.path.join(folder, name))
    problem = pe_checks.whole_pe_problem(data)
    if problem:
        report("error", "%s %s" % (name, problem))
        return None
    try:
        pe = pefile.PE(data=data)
    except Exception as error:  # damaged bytes raise more than PEFormatError
        report("error", "%s is not a Windows program that loads: %s" % (name, error))
        return None
    if pe.FILE_HEADER.Machine == pe_checks.MACHINE_AMD64:
        report("error", "%s is the 64-bit (x86-64) build: the medium needs the "
               "32-bit one (build/i686/setup.exe)" % name)
    elif pe.FILE_HEADER.Machine != pe_checks.MACHINE_I386:
        report("error", "%s is not a 32-bit x86 program" % name)
    if pe.OPTIONAL_HEADER.Subsystem != pe_checks.SUBSYSTEM_GUI:
        report("error", "%s is not a program without a console (GUI subsystem)" % name)
    problems = pe_checks.manifest_problems(pe)
    if problems:
        report("error", "%s does not ask for administrator rights as it should: %s"
               % (name, "; ".join(problems)))
    version = pe_checks.product_version(pe)
    if version is None:
        report("error", "%s has no version resource: it is not Nerim's setup.exe, or one "
               "too old to tell which marker folder it reads" % name)
    return version


def directory_path(directories, name):
    """Where a Directory row lies: (the system folder it stands under, the
    folder names below that), e.g. ("ProgramFilesFolder", ["Brenk", ...])."""
    parts = []
    for _ in range(len(directories) + 1):
        if name in PROGRAM_FILES or name not in directories:
            break
        parent, default_dir = directories[name]
        target = default_dir.split(":")[0].split("|")[-1]
        if target != ".":
            parts.insert(0, target)
        if not parent or parent == name:
            break
        name = parent
    return name, parts


def marker_places(path):
    """[(marker name, system folder, folder names)] for every optLS and optDD
    file the main package installs."""
    directories = {row[0]: (row[1], row[2]) for row in msi.table(path, "Directory") or []
                   if len(row) >= 3}
    components = {row[0]: row[2] for row in msi.table(path, "Component") or [] if len(row) >= 3}
    places = []
    for row in msi.table(path, "File") or []:
        file_name = row[2].split("|")[-1] if len(row) >= 3 else ""
        marker = [m for m in MARKERS if m.lower() == file_name.lower()]
        if marker and row[1] in components:
            places.append((marker[0],) + directory_path(directories, components[row[1]]))
    return places


def check_markers(path, version, report):
    """The main package's markers against the places setup.exe probes."""
    try:
        places = marker_places(path)
    except Unreadable as problem:
        report("error", str(problem))
        return
    if not places:
        report("warning", "%s installs no %s marker file: no prerequisite will "
               "ever be installed unless something else writes the markers"
               % (MAIN_PACKAGE, " or ".join(MARKERS)))
    probed = [p.lower() for p in PRODUCT_FOLDER]
    versions = {version.lower(), version.replace(" ", ".").lower()}
    for marker, root, parts in places:
        lowered = [p.lower() for p in parts]
        if root in PROGRAM_FILES and lowered[:-1] == probed and lowered[-1] in versions:
            continue
        report("error", "%s installs %s to [%s]\\%s, but setup.exe %s looks for it at "
               "<system drive>:\\Program Files (x86)\\%s\\%s\\%s (or under "
               "Program Files): that prerequisite would never be installed; put a setup.exe "
               "and a main package of the same version on the medium"
               % (MAIN_PACKAGE, marker, root, "\\".join(parts + [marker]), version,
                  "\\".join(PRODUCT_FOLDER), version, marker))


def check_licence_manager(folder, names, report, refused=()):
    packages = matching(names, LM_PACKAGES)
    if not packages and matching(refused, LM_PACKAGES):
        return  # its name was refused already: one error a file
    if not packages:
        report("error", "no %s<version>.msi: the licence manager cannot be installed" % LM_PREFIX)
        return
    if len(packages) > 1:
        more = len(packages) - DETAILED_PACKAGES
        report("error", "%d licence-manager packages (%s%s): setup.exe uses only the first one "
               "the file system lists, and that order is not yours to choose"
               % (len(packages), ", ".join(packages[:DETAILED_PACKAGES]),
                  " and %d more" % more if more > 0 else ""))
    for name in packages[:DETAILED_PACKAGES]:
        try:
            check_licence_manager_package(folder, name, report)
        except Unreadable as problem:
            report("error", str(problem))


def check_licence_manager_package(folder, name, report):
    version = licence_manager_version(name)
    if version == "":
        report("error", "%s holds no version after %s: any installed Sentinel License "
               "Manager would count as this one" % (name, LM_PREFIX))
        return
    if ".msi" not in name:
        report("error", "%s: setup.exe looks for a lower-case \".msi\", so it reads the version "
               "as \"%s\", which no installed program shows: the package would be installed "
               "again on every run; name it with \".msi\"" % (name, version))
        return
    rows = msi.table(os.path.join(folder, name), "Property")
    if rows is None:
        report("error", "%s is not a Windows Installer package" % name)
        return
    product = dict((row[0], row[1]) for row in rows if len(row) >= 2).get("ProductName", "")
    missing = [w for w in ("Sentinel", "License Manager", version) if w not in product]
    if missing:
        report("error", "%s: its product name \"%s\" lacks %s, so setup.exe never recognises "
               "it as installed and installs it again on every run"
               % (name, product, ", ".join('"%s"' % w for w in missing)))


def check_driver(folder, names, report):
    found = matching(names, DRIVER)
    others = [n for n in matching(names, ANY_DRIVER) if n not in found]
    if others:
        report("warning", "%s: setup.exe runs only %s, so %s never used"
               % (", ".join(others), DRIVER, "this is" if len(others) == 1 else "these are"))
    if not found:
        report("warning", "%s is missing: the hardware-key driver cannot be installed" % DRIVER)
        return
    data = read_bytes(os.path.join(folder, found[0]))
    problem = "is empty" if not data else pe_checks.whole_pe_problem(data)
    if problem:
        report("error", "%s %s" % (found[0], problem))


def check_letter_case(names, report):
    """One rule for every file setup.exe looks for by name."""
    for expected in LOOKED_FOR:
        for name in matching(names, expected):
            if name != expected:
                report("warning", "%s is named %s: setup.exe still finds it (Windows matches "
                       "file names whatever their letter case), but name it exactly" %
                       (expected, name))
    for name in matching(names, LM_PREFIX + "*"):
        if not name.startswith(LM_PREFIX):
            report("warning", "%s: setup.exe still finds it (Windows matches file names "
                   "whatever their letter case), but name it %s..." % (name, LM_PREFIX))


def name_problem(folder, name):
    """What keeps a file from standing on a medium as it is, or None."""
    if name.startswith("."):
        return "is a stray hidden file, no part of a medium (left by an interrupted run?)"
    if (set(name) & set('<>:"\\|?*') or min(map(ord, name)) < 32 or name[-1] in ". "
            or WINDOWS_RESERVED.match(name)):
        return "is a name Windows cannot hold"
    if not name.isascii():
        return ("is a name outside ASCII: setup.exe reads names through the administrator's "
                "ANSI code page, which may not hold it; name it in ASCII")
    try:
        mode = os.stat(os.path.join(folder, name)).st_mode
    except OSError as error:
        return "is a link to nothing that can be read (%s)" % error.strerror
    if not stat.S_ISREG(mode):
        kind = ("a folder" if stat.S_ISDIR(mode) else "a FIFO" if stat.S_ISFIFO(mode)
                else "a socket" if stat.S_ISSOCK(mode) else "a device")
        return "is not a regular file but %s" % kind
    return None


def check_names(folder, names, report):
    """Reports the names a medium cannot hold, and returns the others."""
    kept = []
    for name in sorted(names):
        problem = name_problem(folder, name)
        if problem:
            report("error", "%s %s" % (os.fsencode(name).decode("ascii", "backslashreplace"), problem))
        else:
            kept.append(name)
    by_case = {}
    for name in kept:
        by_case.setdefault(name.lower(), []).append(name)
    for group in by_case.values():
        if len(group) > 1:
            report("error", "%s differ only in letter case: Windows keeps only one of them, "
                   "and which one is not yours to choose" % " and ".join(group))
    return kept


def package_path(folder, names, expected, report, if_missing, refused=()):
    """The path of the package named `expected` (in any letter case), or None
    when it is missing (reported as if_missing says, unless its name was
    refused already) or no Windows Installer package."""
    found = matching(names, expected)
    if not found:
        if not matching(refused, expected):
            report(*if_missing)
        return None
    try:
        package = msi.is_package(os.path.join(folder, found[0]))
    except Unreadable as problem:
        report("error", str(problem))
        return None
    if not package:
        report("error", "%s is not a Windows Installer package" % found[0])
        return None
    return os.path.join(folder, found[0])

