"""The names this package writes or looks for, each once: the installation
medium's, from medium/names.sh, where the shell scripts read them too (the
main package, the scripting engine, the licence manager's file-name prefix,
the driver installer, the markers and the product's folder under Program
Files); and the release's own files."""
import fnmatch
import os
import re

NAMES_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "medium", "names.sh")


def read_names(path=NAMES_FILE):
    names = {}
    with open(path, encoding="ascii") as source:
        for line in source:
            match = re.match(r"([A-Z_]+)='([^']*)'$", line.rstrip("\n"))
            if match:
                names[match.group(1)] = match.group(2)
    return names


_NAMES = read_names()
MAIN_PACKAGE = _NAMES["MAIN_PACKAGE"]
SCRIPTING_ENGINE = _NAMES["SCRIPTING_ENGINE"]
LM_PREFIX = _NAMES["LICENCE_MANAGER_PREFIX"]
LM_PACKAGES = LM_PREFIX + "*.msi"
DRIVER = _NAMES["DRIVER_INSTALLER"]
ANY_DRIVER = _NAMES["DRIVER_INSTALLER_ANY"]
MARKERS = (_NAMES["LICENCE_MARKER"], _NAMES["DRIVER_MARKER"])
PRODUCT_FOLDER = tuple(_NAMES["PRODUCT_FOLDER"].split("\\"))
SETUP = "setup.exe"
# What the vendors deliver (patterns, letter case aside), and what setup.exe
# looks for by name.
VENDOR_FILES = (MAIN_PACKAGE, LM_PACKAGES, SCRIPTING_ENGINE, DRIVER)
LOOKED_FOR = (SETUP, MAIN_PACKAGE, SCRIPTING_ENGINE, DRIVER)

def matching(names, *patterns):
    """The names any of patterns matches as Windows matches them: letter case
    ignored; sorted."""
    return sorted(n for n in names if any(fnmatch.fnmatch(n.lower(), p.lower()) for p in patterns))


# The release: a folder of these, named after the product's version.
SUMS = "SHA256SUMS"
NOTES = "RELEASE.txt"


def release_name(version):
    return "Nerim-" + version


def release_files(version, medium_files):
    """Every file of a release, as SHA256SUMS lists them: by name."""
    name = release_name(version)
    return sorted(["%s/%s" % (name, f) for f in medium_files]
                  + [name + ".zip", name + ".iso", sbom_name(version), NOTES])


def sbom_name(version):
    return release_name(version) + ".cdx.json"


def shown_files(version):
    """What a release holds at its top, as the release says it."""
    name = release_name(version)
    return sorted([name, name + ".zip", name + ".iso", sbom_name(version), SUMS, NOTES])
