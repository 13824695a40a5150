"""setup.exe built from the checkout as it ships, and what built it: the
compilers and linker as CMake's file API reports them, the toolchain's
Debian packages (the list install-deps.sh keeps), and the build record (every
Debian package whose files reach setup.exe's bytes, and the tools that build
and sign it). A build is kept for the next release (build_cache)."""
import collections
import glob
import json
import os
import shutil
import subprocess
import sys

from . import build_cache, staging, tool

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PRESET = "i686"  # what ships
INSTALL_DEPS = os.path.join(ROOT, "scripts", "install-deps.sh")
# Flags from the environment would build other bytes under the same commit.
BUILD_FLAGS = ("CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS")
# The replies asked of CMake's file API, before it configures.
FILE_API_QUERIES = ("toolchains-v1", "cache-v2")

# What was built: setup, its path; built_with, the compiler's and the
# linker's first --version lines; packages, the toolchain's Debian packages
# ("package version, ..."); record, the build record's lines.
Build = collections.namedtuple("Build", "setup built_with packages record")


def first_line(command):
    result = subprocess.run(command, capture_output=True, text=True, check=False,
                            stdin=subprocess.DEVNULL)
    return result.stdout.splitlines()[0] if result.returncode == 0 and result.stdout else None


def ask_file_api(build):
    query = os.path.join(build, ".cmake", "api", "v1", "query")
    os.makedirs(query, exist_ok=True)
    for name in FILE_API_QUERIES:
        open(os.path.join(query, name), "a").close()


def file_api_reply(build, kind):
    """The newest reply of CMake's file API of that kind, as read from JSON."""
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    indexes = sorted(glob.glob(os.path.join(reply, "index-*.json")))
    if not indexes:
        raise tool.Failure("CMake's file API gave no reply in %s" % reply)
    with open(indexes[-1]) as file:
        objects = json.load(file)["objects"]
    found = next((o for o in objects if o["kind"] == kind), None)
    if found is None:
        raise tool.Failure("CMake's file API gave no %s reply" % kind)
    with open(os.path.join(reply, found["jsonFile"])) as file:
        return json.load(file)


def compiler(build, language):
    """The compiler CMake found for language ("CXX", "RC"), or ""."""
    toolchains = file_api_reply(build, "toolchains")["toolchains"]
    return next((t["compiler"].get("path", "") for t in toolchains if t["language"] == language), "")


def linker(build):
    entries = file_api_reply(build, "cache")["entries"]
    return next((e["value"] for e in entries if e["name"] == "CMAKE_LINKER"), "")


def toolchain_packages():
    """The toolchain's Debian packages, from install-deps.sh's one list: those
    of the shipped target, with their variants (g++-mingw-w64-i686-win32)."""
    listed = subprocess.run(["bash", INSTALL_DEPS, "--list"], capture_output=True, text=True,
                            check=False, stdin=subprocess.DEVNULL).stdout.split("\n")
    return [line.split()[0] + "*" for line in listed
            if line.split() and line.split()[0].endswith("-mingw-w64-" + PRESET)]


def toolchain(build):
    """(built with, Debian packages) as RELEASE.txt says them."""
    programs = [compiler(build, "CXX"), linker(build)]
    versions = [first_line([program, "--version"]) for program in programs if program]
    try:
        packages = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Version}, "]
                                  + toolchain_packages(), capture_output=True, text=True,
                                  check=False).stdout
    except OSError:  # not a Debian machine: the versions above still say it
        packages = ""
    return (None if len(versions) != 2 or None in versions else "; ".join(versions),
            packages.strip().rstrip(","))


def owning_packages(paths):
    """{Debian package: version} of the packages that hold paths: each path
    as the system resolves it, else as given; two dpkg-query calls in all."""
    candidates = {path: list(dict.fromkeys([os.path.realpath(path), os.path.normpath(path)]))
                  for path in paths}
    asked = sorted({c for found in candidates.values() for c in found})
    holders = {}
    if asked:
        # Exit 1 where a path belongs to no package: the others are still said.
        said = subprocess.run(["dpkg-query", "-S"] + asked, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, check=False).stdout
        for line in said.splitlines():
            packages, separator, path = line.partition(": ")
            if separator and not line.startswith("diversion ") and path in asked:
                holders[path] = [package.strip() for package in packages.split(",")]
    found = {}
    for path in paths:
        for candidate in candidates[path]:
            if candidate in holders:
                found.update(dict.fromkeys(holders[candidate]))
                break
    if found:
        listed = subprocess.run(["dpkg-query", "-W", "-f", "${binary:Package}\t${Version}\n"] + list(found),
                                capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                check=False).stdout
        versions = dict(line.split("\t", 1) for line in listed.splitlines() if "\t" in line)
        for package in found:
            found[package] = versions.get(package, versions.get(package.split(":")[0], ""))
    return found


def loaded_library(name):
    """The file the system's loader gives for a shared library, e.g. the
    libssl.so.3 osslsigncode runs with."""
    import ctypes
    ctypes.CDLL(name)
    with open("/proc/self/maps") as maps:
        for line in maps:
            if line.rstrip().endswith("/" + name) or ("/" + name) in line:
                return line.split()[-1]
    return None


def build_record(build):
    """Every Debian package whose files reach setup.exe's bytes (what the
    linker's map loaded, the compiler's programs and the resource compiler),
    CMake, and the osslsigncode and OpenSSL that sign; as "package version"."""
    with open(os.path.join(build, "setup.map"), errors="replace") as file:
        loaded = [line.split(None, 1)[1].strip() for line in file if line.startswith("LOAD /")]
    cxx, resources = (compiler(build, language) for language in ("CXX", "RC"))
    programs = [cxx, resources] + [
        (first_line([cxx, "-print-prog-name=%s" % p]) or "") for p in ("cc1plus", "as", "ld")]
    tools = [shutil.which("cmake") or "", shutil.which("osslsigncode") or "",
             loaded_library("libssl.so.3") or ""]
    found = owning_packages([p for p in loaded + programs + tools if os.path.isabs(p)])
    return ["%s %s" % (package, found[package]) for package in sorted(found)]


def compile_setup(build):
    """setup.exe built from the checkout into the folder build."""
    log_path = build + ".log"
    ask_file_api(build)
    environment = {k: v for k, v in os.environ.items() if k not in BUILD_FLAGS}
    with open(log_path, "w") as log:
        built = all(subprocess.run(command, cwd=ROOT, env=environment, stdout=log,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL).returncode == 0
                    for command in (["cmake", "--preset", PRESET, "-B", build, "-DNERIM_TESTS=OFF"],
                                    ["cmake", "--build", build, "--target", "setup"]))
    if not built:
        with open(log_path, errors="replace") as log:
            said = log.read()
        # Its own lines first, ended, so that the tool's line stands alone.
        sys.stderr.write("".join(said.splitlines(True)[-20:]).rstrip("\n") + "\n")
        sys.stderr.flush()
        raise tool.Failure("the build failed%s" % (
            staging.full_disk(os.path.dirname(os.path.dirname(build))) or " (its last lines are above)"))
    os.unlink(log_path)


def reuse_or_compile(build, commit):
    """The build folder of this commit and toolchain: a kept one where its
    packages are as they were, else a fresh build, kept for the next release.
    Returns its build record."""
    build_key = build_cache.key(ROOT, commit, PRESET)
    found = build_cache.kept(build_key)
    if found:
        shutil.copytree(found[0], build, symlinks=True)
        try:
            record = build_record(build)
        except tool.Failure:  # kept by an older release, without the file API's replies
            record = None
        if record == found[1]:
            print("reusing setup.exe built from %s with this toolchain (kept in %s)"
                  % (commit, os.path.dirname(found[0])))
            return record
        shutil.rmtree(build)
    print("building setup.exe (preset %s) from %s in a fresh folder" % (PRESET, commit))
    compile_setup(build)
    record = build_record(build)
    try:
        build_cache.keep(build_key, build, record)
    except OSError as error:
        tool.note("release", "note: the build is not kept for the next release: %s" % (
            error.strerror or error))
    return record


def build_setup(stage, commit):
    """setup.exe built from the checkout into stage/build, or the same build
    kept from an earlier release: its Build record."""
    build = os.path.join(stage, "build")
    record = reuse_or_compile(build, commit)
    built_with, packages = toolchain(build)
    if built_with is None:
        raise tool.Failure("cannot tell the compiler's and the linker's versions")
    return Build(os.path.join(build, "setup.exe"), built_with, packages, record)
