"""Makes a release from the vendor's files and this commit: builds the
shipped setup.exe in a fresh folder, lays out the medium, signs setup.exe
when given a key, checks the medium, and writes it with a .zip, an ISO image,
RELEASE.txt and SHA256SUMS.

The release is made in a hidden folder in --out and renamed at the end, so
nothing that looks finished appears unless every step passed; --force swaps
the new release for the old one in one rename. One run at a time writes into
an --out (a lock on the folder); a run killed by SIGKILL leaves its hidden
folder, which the next run names and removes."""
import argparse
import collections
import errno
import os
import re
import shutil
import subprocess
import sys
import types

from . import (building, findings, layout, medium_check, names, options, pe_checks, sbom, signing,
               staging, tool)
from .building import ROOT
from .names import MAIN_PACKAGE, SCRIPTING_ENGINE, SETUP, VENDOR_FILES

TOOL = "release"
EPILOG = """Exit codes: 0 released, 1 a step failed (the last line, "release: STEP:
WHY", says which and why; nothing was released), 2 bad usage. Unsigned, the
same commit and vendor files give byte-identical archives."""

# What to release: vendor and out, whole paths; force and allow_dirty, as
# given; signing, a signing.Order, or None to ship unsigned; trust, the
# options.Trust the medium check takes.
Order = collections.namedtuple("Order", "vendor out force allow_dirty signing trust")


def git(*arguments):
    result = subprocess.run(["git"] + list(arguments), cwd=ROOT, capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, check=False)
    return result.stdout if result.returncode == 0 else None


def check_vendor(step, vendor):
    """Only what setup.exe uses, and only files; letter case and names are
    the medium check's to judge."""
    step.name = "reading --vendor"
    if not os.path.isdir(vendor):
        raise tool.Failure("%s is not a folder" % vendor)
    for name in sorted(os.listdir(vendor)):
        if not names.matching([name], *VENDOR_FILES):
            raise tool.Failure("%s is not part of a medium (setup.exe uses none but the main "
                               "package, the licence manager, %s and the driver's installer)"
                               % (name, SCRIPTING_ENGINE))
        if not os.path.isfile(os.path.join(vendor, name)):
            raise tool.Failure("%s is not a regular file" % name)


def changed_files(step, allow_dirty):
    """The tracked files changed since the commit, staged or not."""
    step.name = "reading the checkout"
    commit = git("rev-parse", "HEAD")
    if commit is None:
        raise tool.Failure("not a git checkout: the release names the commit it is built from")
    status = git("status", "--porcelain", "--untracked-files=no")
    changed = [line[3:] for line in (status or "").splitlines() if line.strip()]
    if changed and not allow_dirty:
        raise tool.Failure("uncommitted changes to %s; commit them, or give --allow-dirty" % " ".join(changed))
    return commit.strip(), changed


def built_version(setup):
    with open(setup, "rb") as file:
        version, _ = pe_checks.whole_program_version(file.read())
    if version is None:
        raise tool.Failure("setup.exe has no version")
    return version


def signing_lines(record):
    """What RELEASE.txt says of the signatures, from the signing's record."""
    lines = ["%s signed by %s" % (" and ".join(os.path.basename(f.path) for f in record.files),
                                  record.signer),
             "  " + record.key_place,
             "  " + signing.chain_line(record.chain),
             "  " + signing.revocation_line(record.revocation)]
    lines += ["  root given: %s" % root for root in record.roots]
    lines += ["  warning: %s" % warning for warning in record.warnings]
    stamped = record.files[0]
    if stamped.authority:
        lines.append("  time stamp: by %s at %s" % (stamped.authority, stamped.stamped_at))
    else:
        lines.append("  no time stamp: it stops verifying on %s" % record.expires)
    return lines


def check(step, stage, name, given, bill):
    """The medium check's lines, its verdict last; stops the release on an error."""
    step.name = "checking the medium"
    print("checking the medium")
    here = os.getcwd()
    os.chdir(stage)  # its lines name the medium as the release does
    try:
        checked = medium_check.run_check(name, given, bill)
    finally:
        os.chdir(here)
    if findings.exit_code(checked) != 0:
        print("\n".join(findings.lines(checked)))
        raise tool.Failure("the medium check found errors (above)")
    for line in findings.finding_lines(checked):
        print(line)
    return findings.lines(checked)


def write_archives(step, stage, name, version, epoch):
    """The .zip and the ISO image, with fixed times and order, so that the
    same inputs give the same archives. Every name is ASCII (the check
    refuses others), so the zip needs no Unicode flag for Explorer to read
    the names as they are."""
    step.name = "writing the archives"
    medium = os.path.join(stage, name)
    files = sorted(os.listdir(medium))
    for path in [os.path.join(medium, f) for f in files] + [medium]:
        os.utime(path, (epoch, epoch))
    environment = dict(os.environ, LC_ALL="C", TZ="UTC", SOURCE_DATE_EPOCH=str(epoch))
    if subprocess.run(["zip", "-q", "-X", "-D", name + ".zip"] + [name + "/" + f for f in files],
                      cwd=stage, env=environment, stdin=subprocess.DEVNULL).returncode != 0:
        raise tool.Failure("zip failed%s" % staging.full_disk(os.path.dirname(stage)))
    said = subprocess.run(["xorriso", "-no_rc", "-as", "mkisofs", "-quiet", "-J", "-joliet-long",
                           "-r", "-V", "NERIM_" + version.replace(".", "_"),
                           "-o", os.path.join(stage, name + ".iso"), medium],
                          env=environment, capture_output=True, text=True, errors="replace",
                          stdin=subprocess.DEVNULL)
    if said.returncode != 0:
        sys.stderr.write(said.stderr.rstrip("\n") + "\n")
        raise tool.Failure("xorriso could not write the ISO image%s" % (
            staging.full_disk(os.path.dirname(stage)) or " (its words are above)"))
    return [name + "/" + f for f in files] + [name + ".zip", name + ".iso"]


def lay_out(step, medium, vendor, setup):
    """The medium: the vendor's files and setup.exe, as the customer gets them."""
    step.name = "laying out the medium"
    layout.lay_out(medium, [(name, os.path.join(vendor, name)) for name in sorted(os.listdir(vendor))]
                   + [(SETUP, setup)])


def sign_ours(step, medium, order, prepared):
    """Ours only: the vendors' files keep their own signatures."""
    if order.signing is None:
        return ["setup.exe and %s not signed" % MAIN_PACKAGE]
    step.name = "signing setup.exe and %s" % MAIN_PACKAGE
    return signing_lines(signing.sign_files(
        order.signing._replace(description="Nerim Setup"),
        [os.path.join(medium, SETUP), os.path.join(medium, MAIN_PACKAGE)], prepared=prepared))


def write_sbom(step, stage, medium, version, epoch, commit, build):
    step.name = "writing the SBOM"
    bill = names.sbom_name(version)
    with open(os.path.join(stage, bill), "w") as file:
        file.write(sbom.text(sbom.make(medium, version, epoch, [("nerim:commit", commit)] + [
            ("nerim:build-package", package) for package in build.record])))
    return bill


def release_notes(version, commit, changed, build, signed, checked):
    """RELEASE.txt's lines."""
    lines = ["Nerim %s, built from commit %s" % (version, commit)]
    if changed:
        lines.append("with uncommitted changes to: %s" % " ".join(changed))
    lines.append("built with: %s" % build.built_with)
    if build.packages:
        lines.append("Debian packages: %s" % build.packages)
    lines += ["build record (the Debian packages whose files reach setup.exe's bytes, and the tools "
              "that built and signed it):"] + ["  " + package for package in build.record]
    return lines + signed + ["medium check:"] + ["  " + line for line in checked]


def write_sums(stage, version):
    """SHA256SUMS: every file of the release, by name."""
    medium = os.listdir(os.path.join(stage, names.release_name(version)))
    with open(os.path.join(stage, names.SUMS), "w") as file:
        for path in names.release_files(version, medium):
            file.write("%s  %s\n" % (sbom.sha256(os.path.join(stage, path)), path))


def make_release(order, step, stage, version, commit, changed, prepared):
    """Everything but putting the release in place."""
    os.chmod(stage, 0o755)
    step.name = "building setup.exe"
    build = building.build_setup(stage, commit)
    if built_version(build.setup) != version:
        raise tool.Failure("the built setup.exe says version %s, CMakeLists.txt %s"
                           % (built_version(build.setup), version))
    name = names.release_name(version)
    medium = os.path.join(stage, name)
    lay_out(step, medium, order.vendor, build.setup)
    signed = sign_ours(step, medium, order, prepared)
    epoch = int(git("log", "-1", "--format=%ct", "HEAD").strip())
    bill = write_sbom(step, stage, medium, version, epoch, commit, build)
    checked = check(step, stage, name, order.trust, bill)
    write_archives(step, stage, name, version, epoch)
    with open(os.path.join(stage, names.NOTES), "w") as file:
        file.write("\n".join(release_notes(version, commit, changed, build, signed, checked)) + "\n")
    shutil.rmtree(os.path.join(stage, "build"))
    write_sums(stage, version)


def project_version():
    """The product's version as CMakeLists.txt gives it, which the build
    writes into setup.exe: known before building."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as file:
        found = re.search(r"^project\(NerimSetup VERSION ([0-9.]+)", file.read(), re.MULTILINE)
    if not found:
        raise tool.Failure("CMakeLists.txt gives no version in project(NerimSetup VERSION ...)")
    return found.group(1)


def not_a_release(folder):
    """Why folder is not a release that this tool made and nobody changed
    since (every file listed in its SHA256SUMS, with its hash, and nothing
    else), or None: only such a folder may --force replace."""
    sums = os.path.join(folder, names.SUMS)
    if os.path.islink(folder) or not os.path.isdir(folder):
        return "it is not a folder"
    if not os.path.isfile(sums):
        return "it has no SHA256SUMS"
    listed = {}
    with open(sums, errors="replace") as file:
        for line in file:
            digest, separator, name = line.rstrip("\n").partition("  ")
            if not separator:
                return "its SHA256SUMS is not one a release writes"
            listed[name] = digest
    present = set()
    for directory, folders, files in os.walk(folder):
        for entry in folders + files:
            path = os.path.join(directory, entry)
            if os.path.islink(path) or not (os.path.isdir(path) or os.path.isfile(path)):
                return "it holds %s, which no release writes" % os.path.relpath(path, folder)
        present.update(os.path.relpath(os.path.join(directory, f), folder) for f in files)
    extra = sorted(present - set(listed) - {names.SUMS})
    if extra:
        return "it holds files no release wrote: %s" % ", ".join(extra)
    for name, digest in sorted(listed.items()):
        if name not in present or sbom.sha256(os.path.join(folder, name)) != digest:
            return "%s is missing or changed since the release" % name
    return None


def check_out(step, out, name, force):
    """--out and the release already in it, before anything is built."""
    step.name = "reading --out"
    parent = os.path.dirname(out)
    if not os.path.isdir(parent):
        raise tool.Failure("%s does not exist: --out is made in a folder that does" % parent)
    if os.path.lexists(out) and not os.path.isdir(out):
        raise tool.Failure("%s is not a folder" % out)
    final = os.path.join(out, name)
    if os.path.lexists(final):
        if not force:
            raise tool.Failure("%s exists; --force replaces it" % final)
        problem = not_a_release(final)
        if problem:
            raise tool.Failure("--force replaces only a release this tool made, and %s is not "
                               "one: %s; nothing in it was touched" % (final, problem))


def lock_out(step, out):
    """The lock on --out, made where it does not exist; leftovers of killed runs removed."""
    step.name = "locking --out"
    try:
        if not os.path.isdir(out):
            os.mkdir(out)
        held = staging.lock(out)
    except OSError as error:
        raise tool.Failure("cannot make the folder %s: %s" % (out, error.strerror))
    if held is None:
        raise tool.Failure("another release is writing into %s; wait for it to end, then run again"
                           % out)
    # Staged folders of runs that were killed: we hold the lock, so no run owns them.
    step.name = "looking for leftovers in %s" % out
    staging.remove_stale(out, lambda text: tool.note(TOOL, text))
    return held


def release(order, step):
    check_vendor(step, order.vendor)
    version = project_version()
    name = names.release_name(version)
    check_out(step, order.out, name, order.force)
    commit, changed = changed_files(step, order.allow_dirty)
    prepared = None
    if order.signing:
        step.name = "reading the key"
        prepared = signing.prepare(order.signing.key, order.signing.trust)
    lock_out(step, order.out)
    # Now that the lock is held, what is in place cannot change under us.
    check_out(step, order.out, name, order.force)
    step.name = "building setup.exe"
    stage = staging.staged(os.path.join(order.out, "Nerim-build"), folder=True)
    final = os.path.join(order.out, name)
    try:
        make_release(order, step, stage, version, commit, changed, prepared)
        step.name = "putting the release in place"
        try:
            # An old release is swapped with the new one in one step, then removed.
            staging.put_in_place(stage, final)
        except staging.StagingError as problem:
            raise tool.Failure(str(problem))
    finally:
        if os.path.lexists(stage):
            shutil.rmtree(stage, ignore_errors=True)
    print("released %s:" % final)
    for shown in names.shown_files(version):
        print("  " + shown)
    print("from commit %s%s" % (commit, ", with uncommitted changes" if changed else ""))


def parsed(argv):
    """The command line read into an Order; bad usage exits 2."""
    parser = argparse.ArgumentParser(
        prog=TOOL, description=__doc__.split("\n\n")[0], epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vendor", metavar="DIR", required=True,
                        help="the main package, the licence manager's package, the scripting "
                        "engine's and the driver's installer, as medium/names.sh names them; "
                        "nothing else")
    parser.add_argument("--out", metavar="DIR", required=True,
                        help="where the release folder Nerim-<version> is written")
    options.add_key_options(parser)
    options.add_trust_options(parser)
    parser.add_argument("--allow-dirty", action="store_true",
                        help="build from a tree with uncommitted changes (said in RELEASE.txt)")
    options.add_force_option(parser, "a release folder of the same name")
    args = parser.parse_args(argv)
    key, given = options.key_from(args), options.trust_from(args)
    problem = key and options.key_problem(key)
    if problem:
        parser.error(problem)
    order = key and signing.Order(key, given, tuple(args.timestamp))
    return Order(os.path.abspath(args.vendor), os.path.abspath(args.out), args.force,
                 args.allow_dirty, order, given)


def main(argv):
    order = parsed(argv)
    # The step under way, for the one line a failure ends with.
    step = types.SimpleNamespace(name="reading the arguments")
    try:
        release(order, step)
    except tool.Interrupted:
        raise tool.Interrupted("%s: interrupted; nothing was released" % step.name)
    except tool.Failure as failure:
        raise tool.Failure("%s: %s" % (step.name, failure))
    except OSError as error:
        raise tool.Failure("%s: %s; nothing was released" % (step.name, os_error_text(error, order.out)))
    return 0


def os_error_text(error, out):
    """An OSError's cause as the engineer acts on it: a full disk names the
    folder that is full (the one being written, not the file read from)."""
    if error.errno in (errno.ENOSPC, errno.EDQUOT):
        return error.strerror + (staging.full_disk(out) or ": the file system of %s is full" % out)
    return error.strerror + (" (%s)" % error.filename if error.filename else "")
