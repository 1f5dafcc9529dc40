"""The one rule for OUT: refused unless new, empty or the tool's own;
replaced whole; after a failure exactly as it was."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "release"))
sys.dont_write_bytecode = True

from release_case import needs  # noqa: E402
from tessera_release.facts import Failure  # noqa: E402
from tessera_release.names import quoted  # noqa: E402
from tessera_release.outdir import Out  # noqa: E402


def ours(path):
    """A folder of ours holds a file MARK and other plain files."""
    names = sorted(os.listdir(path))
    plain = all(os.path.isfile(os.path.join(path, n)) and not os.path.islink(os.path.join(path, n)) for n in names)
    return names if "MARK" in names and plain else None


def tree(path):
    """Every entry under PATH with its content, to see that nothing changed."""
    found = {}
    for top, folders, files in os.walk(path):
        for name in folders + files:
            full = os.path.join(top, name)
            rel = os.path.relpath(full, path)
            if os.path.isfile(full) and not os.path.islink(full):
                with open(full, "rb") as file:
                    found[rel] = file.read()
            else:
                found[rel] = os.path.islink(full)
    return found


class OutTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.top)
        # A publication holds the signals for good, as the program that
        # made it is about to end; this process goes on to other tests,
        # whose programs would inherit the mask.
        self.addCleanup(signal.pthread_sigmask, signal.SIG_SETMASK, signal.pthread_sigmask(signal.SIG_BLOCK, []))

    def out(self, name="out"):
        return Out(os.path.join(self.top, name), "test", ours, "not ours")

    def write(self, out, files):
        staging = out.stage()
        for name, data in files.items():
            with open(os.path.join(staging, name), "w") as file:
                file.write(data)

    def test_new_then_replaced_whole(self):
        out = self.out("a new folder/with a parent")
        out.check()
        self.write(out, {"MARK": "1", "old only": "x"})
        out.publish()
        out = self.out("a new folder/with a parent")
        out.check()
        self.write(out, {"MARK": "2"})
        out.publish()
        self.assertEqual(tree(self.top), {"a new folder": False, "a new folder/with a parent": False,
                                          "a new folder/with a parent/MARK": b"2"})

    def test_refusals_leave_everything_as_it_was(self):
        cases = {
            "a user's file": lambda p: (os.mkdir(p), open(os.path.join(p, "notes.txt"), "w").close()),
            "ours with a link in it": lambda p: (os.mkdir(p), open(os.path.join(p, "MARK"), "w").close(),
                                                 os.symlink("/etc/passwd", os.path.join(p, "link"))),
            "ours with a FIFO in it": lambda p: (os.mkdir(p), open(os.path.join(p, "MARK"), "w").close(),
                                                 os.mkfifo(os.path.join(p, "fifo"))),
            "a plain file": lambda p: open(p, "w").close(),
        }
        for what, make in cases.items():
            with self.subTest(what):
                path = os.path.join(self.top, what)
                make(path)
                before = tree(self.top)
                with self.assertRaises(Failure):
                    self.out(what).check()
                self.assertEqual(tree(self.top), before)

    def test_a_link_to_nothing_is_refused(self):
        os.symlink(os.path.join(self.top, "gone"), os.path.join(self.top, "out"))
        with self.assertRaisesRegex(Failure, "a link to nothing"):
            self.out()

    def test_a_link_to_a_folder_replaces_the_folder(self):
        os.mkdir(os.path.join(self.top, "real"))
        os.symlink("real", os.path.join(self.top, "out"))
        out = self.out()
        out.check()
        self.write(out, {"MARK": "1"})
        out.publish()
        self.assertTrue(os.path.islink(os.path.join(self.top, "out")))
        self.assertEqual(tree(os.path.join(self.top, "real")), {"MARK": b"1"})

    def test_a_failure_after_staging_leaves_out_and_its_folder_as_they_were(self):
        out = self.out()
        out.check()
        self.write(out, {"MARK": "1"})
        out.publish()
        before = tree(self.top)
        again = Out(os.path.join(self.top, "new parent", "out"), "test", ours, "not ours")
        again.check()
        self.write(again, {"MARK": "2"})
        replaced = self.out()
        replaced.check()
        self.write(replaced, {"MARK": "3"})
        again.abandon()
        replaced.abandon()
        self.assertEqual(tree(self.top), before)

    def test_a_file_made_where_a_parent_would_be(self):
        """After the check, before the staging: the file is named, and
        nothing is made."""
        path = os.path.join(self.top, "a", "b", "out")
        out = Out(path, "test", ours, "not ours")
        out.check()
        open(os.path.join(self.top, "a"), "w").close()
        before = tree(self.top)
        with self.assertRaises(Failure) as refused:
            out.stage()
        self.assertRegex(str(refused.exception), f"^{re.escape(self.top)}/a is not a folder, so {re.escape(path)} cannot"
                         " be made$")
        out.abandon()
        self.assertEqual(tree(self.top), before)

    @needs("strace")
    def test_a_swap_the_system_refuses_leaves_out_whole(self):
        """Either rename of the swap refused (as a mount point's would be),
        sent by strace: said, and OUT holds what it held before."""
        release = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "release")
        script = ("import os, sys\nsys.path.insert(0, sys.argv[1])\n"
                  "from tessera_release.facts import Failure\nfrom tessera_release.outdir import Out\n"
                  "ours = lambda path: sorted(os.listdir(path))\n"
                  "out = Out(sys.argv[2], 'test', ours, 'not ours')\nout.check()\n"
                  "open(os.path.join(out.stage(), 'MARK'), 'w').close()\n"
                  "try:\n    out.publish()\nexcept Failure as failure:\n    print(failure)\n    out.abandon()\n")
        out = os.path.join(self.top, "out")
        for when in ("1", "2"):
            with self.subTest(f"rename {when}"):
                shutil.rmtree(out, ignore_errors=True)
                os.mkdir(out)
                with open(os.path.join(out, "previous"), "w") as file:
                    file.write("kept\n")
                before = tree(self.top)
                done = subprocess.run(["strace", "-qq", "-f", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
                                       "-e", f"inject=rename,renameat,renameat2:error=EBUSY:when={when}",
                                       sys.executable, "-B", "-c", script, release, out],
                                      capture_output=True, text=True)
                self.assertEqual((done.stdout, done.stderr), (f"cannot replace {out}: Device or resource busy\n", ""))
                self.assertEqual(tree(self.top), before)

    @needs("unshare", "mount")
    def test_a_folder_bound_onto_another_of_its_file_system(self):
        """A mount point whose device is its parent's, its name with a
        space (which the mount table escapes): refused at the check, as
        the swap could never rename it."""
        if os.geteuid() != 0:
            self.skipTest("SKIPPED: a bind mount needs root")
        release = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "release")
        script = ("import sys\nsys.path.insert(0, sys.argv[1])\n"
                  "from tessera_release.facts import Failure\nfrom tessera_release.outdir import Out\n"
                  "try:\n    Out(sys.argv[2], 'test', lambda path: [], 'not ours').check()\n"
                  "except Failure as failure:\n    print(failure)\n")
        source, bound = os.path.join(self.top, "source"), os.path.join(self.top, "bound out")
        os.mkdir(source)
        os.mkdir(bound)
        done = subprocess.run(["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                               'mount --bind "$1" "$2" && exec "$3" -B -c "$4" "$5" "$2"', "sh", source, bound,
                               sys.executable, script, release], capture_output=True, text=True)
        self.assertEqual((done.stdout, done.stderr), (f"{quoted(bound)} is a mount point; name a folder inside it\n", ""))

    def test_a_refusal_is_one_line_whatever_the_name(self):
        for name in ("new\nline", "a space", "star*", "esc\x1b[31m"):
            with self.subTest(name):
                path = os.path.join(self.top, name)
                with open(path, "w"):
                    pass
                with self.assertRaises(Failure) as refused:
                    self.out(name).check()
                self.assertEqual(str(refused.exception), f"{quoted(path)} exists and is not a folder")
                self.assertTrue(str(refused.exception).isprintable(), str(refused.exception))

    def test_another_runs_out_is_never_replaced(self):
        """Two runs into one OUT, the second's check before the first's
        swap: the first's OUT, made or replaced meanwhile, is kept, and the
        second publishes nothing, for OUT new, and OUT of an earlier run;
        a run whose OUT was removed meanwhile makes none."""
        for name, earlier in (("new", False), ("published", True)):
            with self.subTest(name):
                if earlier:
                    out = self.out(name)
                    out.check()
                    self.write(out, {"MARK": "earlier"})
                    out.publish()
                first, second = self.out(name), self.out(name)
                first.check()
                second.check()
                self.write(first, {"MARK": "first"})
                first.publish()
                self.write(second, {"MARK": "second"})
                with self.assertRaisesRegex(Failure, f"^{re.escape(self.top)}/{name} was "
                                            f"{'replaced' if earlier else 'made'} while this run made its content"):
                    second.publish()
                second.abandon()
                with open(os.path.join(self.top, name, "MARK")) as file:
                    self.assertEqual(file.read(), "first")
                self.assertEqual(sorted(os.listdir(self.top)), sorted(["new", "published"][:1 + earlier]))
        out = self.out("published")
        out.check()
        self.write(out, {"MARK": "third"})
        shutil.rmtree(os.path.join(self.top, "published"))
        with self.assertRaisesRegex(Failure, "published was removed while this run made its content"):
            out.publish()
        out.abandon()
        self.assertEqual(os.listdir(self.top), ["new"])

    def test_what_appears_in_out_meanwhile_is_kept(self):
        out = self.out()
        out.check()
        self.write(out, {"MARK": "1"})
        out.publish()
        out = self.out()
        out.check()
        self.write(out, {"MARK": "2"})
        os.mkdir(os.path.join(self.top, "out", "added meanwhile"))
        with self.assertRaises(Failure):
            out.publish()  # checked again before the swap
        out.abandon()
        self.assertEqual(sorted(os.listdir(os.path.join(self.top, "out"))), ["MARK", "added meanwhile"])
        self.assertEqual(sorted(os.listdir(self.top)), ["out"])


if __name__ == "__main__":
    unittest.main()
