"""Staging, the one way the tools write what others rely on: a staged file
or folder beside its target, put in place in one rename, and the leftovers
of killed runs; the functions with their ways of failing, then the command
the shell scripts use (release/staging), traced with strace and given a file
system that cannot rename in one step (renameat2 failing with EINVAL through
a preloaded library). Run with release/ on PYTHONPATH, as ctest does."""
import os
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock

from nerim_release import staging

COMMAND = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "staging")
NO_RENAMEAT2 = b"""#include <errno.h>
int renameat2(int a, const char *b, int c, const char *d, unsigned e) { errno = EINVAL; return -1; }
"""


class Staging(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.target = os.path.join(self.folder.name, "target")
        with open(self.target, "w") as file:
            file.write("old")

    def tearDown(self):
        self.folder.cleanup()

    def new(self, folder=False):
        path = staging.staged(self.target, folder=folder)
        if not folder:
            with open(path, "w") as file:
                file.write("new")
        return path

    def content(self):
        with open(self.target) as file:
            return file.read()

    def test_a_flush_that_fails_leaves_the_target(self):
        path = self.new()
        with mock.patch("os.fsync", side_effect=OSError(5, "Input/output error")):
            with self.assertRaisesRegex(staging.StagingError, "cannot flush .* Input/output"):
                staging.put_in_place(path, self.target)
        self.assertEqual(self.content(), "old")

    def test_no_rename_in_one_step_leaves_both(self):
        os.unlink(self.target)
        os.mkdir(self.target)
        path = self.new(folder=True)
        with self.assertRaisesRegex(staging.StagingError, "cannot swap .* in one step: no"):
            staging.put_in_place(path, self.target, renameat2=lambda *a: "no")
        self.assertTrue(os.path.isdir(path) and os.path.isdir(self.target))

    def test_a_new_name_is_never_replaced(self):
        os.unlink(self.target)
        path = self.new()
        with mock.patch("os.rename") as rename:
            staging.put_in_place(path, self.target)
        rename.assert_not_called()  # renameat2 with "noreplace" instead
        self.assertEqual(self.content(), "new")

    def test_leftovers(self):
        dead = os.fork()
        if dead == 0:
            os._exit(0)
        os.waitpid(dead, 0)
        mine = staging.staged(self.target)
        theirs = staging.staged(self.target, owner=dead)
        said = []
        staging.remove_stale(self.folder.name, said.append)
        self.assertTrue(os.path.exists(mine))
        self.assertFalse(os.path.exists(theirs))
        self.assertEqual(len(said), 2)

    def test_one_lock_at_a_time(self):
        held = staging.lock(self.folder.name)
        self.assertIsNotNone(held)
        child = os.fork()
        if child == 0:
            os._exit(0 if staging.lock(self.folder.name) is None else 1)
        self.assertEqual(os.waitpid(child, 0)[1], 0)
        os.close(held)


class TheCommand(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        self.out = os.path.join(self.work, "out")
        os.mkdir(self.out)

    def run_it(self, *arguments, environment=None, trace=None):
        command = [COMMAND] + list(arguments)
        if trace:
            command = ["strace", "-f", "-y", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                       "-o", trace] + command
        return subprocess.run(command, capture_output=True, text=True, check=False,
                              env=dict(os.environ, **(environment or {})), cwd=self.out)

    def staged(self, target, folder=False):
        said = self.run_it("new", *(["--folder"] if folder else []), "--owner", str(os.getpid()),
                           os.path.join(self.out, target))
        return said.stdout.strip()

    def written(self, path, text):
        with open(path, "w") as file:
            file.write(text)

    def before_the_rename(self, trace):
        with open(trace) as file:
            lines = file.read().splitlines()
        return "\\n".join(lines[:next(i for i, line in enumerate(lines) if "rename" in line)])

    def test_a_file_is_hidden_beside_its_target_and_replaces_it_in_one_rename(self):
        staged = self.staged("file")
        self.assertTrue(staged.startswith(os.path.join(self.out, ".file.staged.%d." % os.getpid())))
        self.written(staged, "new")
        self.written(os.path.join(self.out, "file"), "old")
        self.assertEqual(self.run_it("put", staged, "file").returncode, 0)
        self.assertEqual(os.listdir(self.out), ["file"])
        with open(os.path.join(self.out, "file")) as file:
            self.assertEqual(file.read(), "new")

    def test_a_file_is_flushed_before_it_is_renamed(self):
        staged, trace = self.staged("flushed"), os.path.join(self.work, "calls.txt")
        self.written(staged, "new")
        self.run_it("put", staged, "flushed", trace=trace)
        self.assertIn("fsync(", [line for line in self.before_the_rename(trace).splitlines()
                                 if staged in line][0])

    def test_a_folder_is_flushed_whole_then_swapped_and_the_old_one_removed(self):
        os.makedirs(os.path.join(self.out, "release"))
        self.written(os.path.join(self.out, "release", "old"), "")
        staged, trace = self.staged("release", folder=True), os.path.join(self.work, "calls.txt")
        os.mkdir(os.path.join(staged, "sub"))
        self.written(os.path.join(staged, "sub", "file"), "new")
        self.assertEqual(self.run_it("put", staged, "release", trace=trace).returncode, 0)
        before = self.before_the_rename(trace)
        for flushed in (staged + "/sub/file>", staged + "/sub>", staged + ">"):
            self.assertIn("<" + flushed, before)
        self.assertEqual(os.listdir(os.path.join(self.out, "release")), ["sub"])
        self.assertEqual(os.listdir(self.out), ["release"])

    def test_a_new_name_is_made_in_one_rename(self):
        staged = self.staged("fresh", folder=True)
        self.assertEqual(self.run_it("put", staged, "fresh").returncode, 0)
        self.assertTrue(os.path.isdir(os.path.join(self.out, "fresh")))

    def test_no_swap_in_one_step_leaves_the_old_folder_and_the_new_beside_it(self):
        library = os.path.join(self.work, "no_renameat2.so")
        built = subprocess.run(["gcc", "-shared", "-fPIC", "-o", library, "-x", "c", "-"],
                               input=NO_RENAMEAT2, capture_output=True, check=False)
        if built.returncode != 0:
            self.skipTest("gcc cannot build the stand-in: %s" % built.stderr.decode()[:200])
        os.mkdir(os.path.join(self.out, "release"))
        staged = self.staged("release", folder=True)
        self.written(os.path.join(staged, "newer"), "")
        said = self.run_it("put", staged, "release", environment={"LD_PRELOAD": library})
        self.assertEqual(said.returncode, 1)
        self.assertIn("cannot swap %s and release in one step: Invalid argument" % staged, said.stderr)
        self.assertEqual(os.listdir(os.path.join(self.out, "release")), [])
        self.assertTrue(os.path.exists(os.path.join(staged, "newer")))

    def test_a_killed_runs_leftover_is_removed_a_live_ones_kept(self):
        live = subprocess.Popen(["sleep", "60"])
        self.addCleanup(live.wait)
        self.addCleanup(live.kill)
        dead = subprocess.Popen(["true"])
        dead.wait()
        for pid, tail in ((dead.pid, "aaaaaa"), (live.pid, "bbbbbb")):
            self.written(os.path.join(self.out, ".file.staged.%d.%s" % (pid, tail)), "")
        said = self.run_it("remove-stale", self.out).stderr
        self.assertEqual(os.listdir(self.out), [".file.staged.%d.bbbbbb" % live.pid])
        self.assertRegex(said, r"removed .*staged.%d.aaaaaa, left by a killed run" % dead.pid)
        self.assertIn("belongs to the running process %d" % live.pid, said)


if __name__ == "__main__":
    unittest.main()
