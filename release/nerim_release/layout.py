"""Laying out a medium folder: the one way the release and the sample
medium (medium/make-medium.sh, through release/lay-out-medium) put files on
a medium. The new medium is made beside its folder and each file put in
place in one rename; what the new medium does not hold is removed (an older
licence manager, say), but never a file the caller names as an input, and a
folder holding files no medium holds is refused unless forced."""
import argparse
import fnmatch
import os
import shutil

from . import options, staging, tool
from .names import SETUP, VENDOR_FILES

TOOL = "lay-out-medium"


def is_medium_file(name):
    """Whether name is one a medium holds, as setup.exe names it."""
    return any(fnmatch.fnmatchcase(name, pattern) for pattern in (SETUP,) + VENDOR_FILES)


def foreign_file(out):
    """The first file in out that no medium holds, or None; a Failure where
    out is there but no folder."""
    if not os.path.lexists(out):
        return None
    if os.path.islink(out) or not os.path.isdir(out):
        raise tool.Failure("%s is not a folder" % out)
    return next((name for name in sorted(os.listdir(out)) if not is_medium_file(name)), None)


def staged_medium(out, files):
    """A staged folder beside out holding files ([(name, path)]), each a
    regular file readable by all."""
    parent = os.path.dirname(out)
    os.makedirs(parent, exist_ok=True)
    staging.remove_stale(parent, lambda text: tool.note(TOOL, text))
    new = staging.staged(out, folder=True)
    for name, path in files:
        shutil.copyfile(path, os.path.join(new, name))
        os.chmod(os.path.join(new, name), 0o644)
    return new


def remove_others(out, made, inputs):
    """Removes what the new medium does not hold, but an input."""
    for name in sorted(os.listdir(out)):
        path = os.path.join(out, name)
        if name in made:
            continue
        if os.path.realpath(path) in inputs and not is_medium_file(name):
            tool.note(TOOL, "note: kept %s, an input" % path)
        elif os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)


def lay_out(out, files, force=False):
    """The medium in out: exactly files ([(name on the medium, path)])."""
    foreign = foreign_file(out)
    if foreign and not force:
        raise tool.Failure("%s holds %s, which no medium holds; give another folder, or --force"
                           % (out, foreign))
    new = staged_medium(out, files)
    try:
        os.makedirs(out, exist_ok=True)
        for name, _ in files:
            try:
                staging.put_in_place(os.path.join(new, name), os.path.join(out, name))
            except staging.StagingError as problem:
                raise tool.Failure("cannot put %s in place in %s: %s" % (name, out, problem))
        remove_others(out, {name for name, _ in files}, {os.path.realpath(p) for _, p in files})
    finally:
        shutil.rmtree(new, ignore_errors=True)


def given_file(text):
    """NAME=PATH, or PATH named as it is."""
    name, separator, path = text.partition("=")
    name, path = (name, path) if separator and "/" not in name else (os.path.basename(text), text)
    if not is_medium_file(name):
        raise argparse.ArgumentTypeError("%s is no file a medium holds" % name)
    if not os.path.isfile(path):
        raise argparse.ArgumentTypeError("%s is not a file" % path)
    return name, path


def main(argv):
    parser = argparse.ArgumentParser(prog=TOOL, description=__doc__.split("\n\n")[0])
    options.add_force_option(parser, "OUT_DIR's files even when it holds files no medium holds")
    parser.add_argument("out", metavar="OUT_DIR")
    parser.add_argument("files", metavar="[NAME=]FILE", nargs="+", type=given_file,
                        help="a file for the medium, under its own name or NAME")
    args = parser.parse_args(argv)
    try:
        lay_out(os.path.abspath(args.out), args.files, args.force)
    except OSError as error:
        raise tool.Failure("%s: %s" % (error.filename or args.out, error.strerror))
    return 0
