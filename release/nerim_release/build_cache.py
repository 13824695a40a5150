"""Builds of setup.exe kept for the next release of the same sources with
the same toolchain: the build is reproducible, so a second release of one
commit (signed after unsigned, say) takes the bytes the first one built.

A kept build is named by a key over the sources (the commit, and any
uncommitted change to them), the preset and the programs that build it as
PATH finds them. It is reused only where the Debian packages whose files
reached its bytes still have the versions they had (its build record, made
again from the kept build and compared), and only from a folder of this
user's that nobody else may write to. The cache is
$XDG_CACHE_HOME/nerim-release (by default ~/.cache/nerim-release); it only
ever saves time: a kept build that cannot be read or written is passed over.
"""
import hashlib
import json
import os
import shutil
import stat
import subprocess

from . import staging

MARK = "nerim-release-build.json"
KEEP = 8  # the newest builds kept; older ones are removed
TOOLS = ("cmake", "ninja", "i686-w64-mingw32-gcc-win32", "i686-w64-mingw32-g++-win32",
         "i686-w64-mingw32-windres")


def folder():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "nerim-release")


def _git(root, *arguments):
    return subprocess.run(["git"] + list(arguments), cwd=root, capture_output=True,
                          stdin=subprocess.DEVNULL, check=True).stdout


def key(root, commit, preset):
    """The key of a build of the checkout at root: its commit, what differs
    from it (tracked changes and files git does not ignore), the preset and
    the build programs' files."""
    digest = hashlib.sha256()
    for part in (commit, preset):
        digest.update(part.encode() + b"\0")
    digest.update(_git(root, "diff", "--binary", "HEAD"))
    for name in sorted(_git(root, "ls-files", "-z", "--others", "--exclude-standard").split(b"\0")):
        if name and os.path.isfile(os.path.join(root, os.fsdecode(name))):
            with open(os.path.join(root, os.fsdecode(name)), "rb") as file:
                digest.update(name + b"\0" + hashlib.sha256(file.read()).digest())
    for tool in TOOLS:
        path = shutil.which(tool)
        found = os.stat(path) if path else None
        digest.update(("%s=%s:%s:%s\0" % (tool, path and os.path.realpath(path),
                                          found and found.st_size, found and found.st_mtime_ns)).encode())
    return digest.hexdigest()


def _ours(path):
    """A folder this user owns and nobody else can write to."""
    found = os.lstat(path)
    return (stat.S_ISDIR(found.st_mode) and found.st_uid == os.getuid()
            and not found.st_mode & (stat.S_IWGRP | stat.S_IWOTH))


def kept(build_key):
    """(the kept build folder, its build record) for build_key, or None."""
    entry = os.path.join(folder(), build_key)
    try:
        if not (_ours(folder()) and _ours(entry)):
            return None
        with open(os.path.join(entry, MARK)) as file:
            mark = json.load(file)
        build = os.path.join(entry, "build")
        if mark.get("key") != build_key or not os.path.isfile(os.path.join(build, "setup.exe")):
            return None
        os.utime(entry)  # the newest builds are the ones kept
        return build, mark["record"]
    except (OSError, ValueError, KeyError, TypeError):
        return None


def keep(build_key, build, record):
    """Keeps a copy of the build folder under build_key; an error is the
    caller's to say, the cache as it was."""
    cache = folder()
    os.makedirs(cache, mode=0o700, exist_ok=True)
    entry = os.path.join(cache, build_key)
    if os.path.lexists(entry):
        if not _ours(entry):
            raise OSError("%s is not this user's own folder" % entry)
        shutil.rmtree(entry)
    new = staging.staged(entry, folder=True)
    try:
        shutil.copytree(build, os.path.join(new, "build"), symlinks=True)
        with open(os.path.join(new, MARK), "w") as file:
            json.dump({"key": build_key, "record": record}, file)
        staging.put_in_place(new, entry)
    finally:
        if os.path.lexists(new):
            shutil.rmtree(new, ignore_errors=True)
    _prune(cache)


def _prune(cache):
    """All but the newest KEEP builds, and only folders a build was kept in."""
    entries = [os.path.join(cache, name) for name in os.listdir(cache)
               if len(name) == 64 and os.path.isfile(os.path.join(cache, name, MARK))]
    entries.sort(key=lambda path: os.stat(path).st_mtime, reverse=True)
    for path in entries[KEEP:]:
        shutil.rmtree(path, ignore_errors=True)
