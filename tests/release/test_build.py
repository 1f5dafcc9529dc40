"""build's options and refusals, in this process: each is said before
anything is built, with the status given, and leaves the caller's folder
as it was (OUT not made). What only a build can show stays in
check_release.sh."""

import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

from release_case import (PROGRAM, Workspace, environment, folder_of_length, git, make_release, needs, path_without,
                          program_copy, record_text)

from tessera_release import requirements
from tessera_release.names import quoted


def listing(folder):
    found = []
    for top, folders, files in os.walk(folder):
        found += sorted(os.path.relpath(os.path.join(top, name), folder) for name in folders + files)
    return found


def fingerprint(folder):
    """FOLDER and everything under it: each name, its kind and mode, its
    size, and a file's bytes."""
    paths = [folder]
    for top, folders, files in os.walk(folder):
        paths += sorted(os.path.join(top, name) for name in folders + files)
    found = []
    for path in paths:
        info, data = os.lstat(path), None
        if stat.S_ISREG(info.st_mode):
            with open(path, "rb") as file:
                data = file.read()
        found.append((os.path.relpath(path, folder), info.st_mode, info.st_size, data))
    return found


class BuildTest(Workspace):
    def setUp(self):
        super().setUp()
        self.caller = self.path("caller")
        os.mkdir(self.caller)

    def build(self, *argv, env=None):
        return self.main("build", *argv, cwd=self.caller, env=env)

    def refused(self, argv, status, pattern, env=None):
        before = fingerprint(self.caller)
        ran = self.build(*argv, env=env)
        self.assertEqual(ran.status, status, ran)
        lines = [line for line in ran.err_lines if "cleared for the release" not in line]
        self.assertTrue(lines, ran)
        self.assertRegex(lines[0], pattern, ran)
        if status == 2:
            self.assertRegex(lines[1], "^usage: tessera-release build ", ran)
        else:
            self.assertEqual(len(lines), 1, f"not one line\n{ran}")
        self.assertEqual(fingerprint(self.caller), before, "the caller's folder changed")
        self.assertLeftNothing()
        return ran

    def test_options(self):
        cert = self.path("cert.p12")
        cases = [
            ("a mistyped option", ["--allow-modifed"], "unknown option --allow-modifed"),
            ("two folders", ["a", "b"], "one OUT at a time, not 2"),
            ("--sign without its key", ["--sign"], "--sign needs a value"),
            ("--sign with an empty key", ["--sign", "", "rel"], "--sign needs a key"),
            ("a certificate without its password file", ["--authenticode", "cert.p12", "rel"],
             "--authenticode needs --authenticode-password-file"),
            ("a certificate named in full without its password file", ["--authenticode", cert, "rel"],
             "--authenticode needs --authenticode-password-file"),
            ("a password file without a certificate", ["--authenticode-password-file", cert, "rel"],
             "--authenticode-password-file and --timestamp go with --authenticode"),
            ("--timestamp without a certificate", ["--timestamp", "http://invalid", "rel"],
             "--authenticode-password-file and --timestamp go with --authenticode"),
            ("signing and attaching", ["--authenticode", cert, "--authenticode-password-file", cert,
                                       "--authenticode-signatures", self.top, "rel"],
             "--authenticode signs, --authenticode-signatures attaches: one of them"),
            ("an empty OUT", [""], "OUT is an empty name"),
            ("an empty certificate name", ["--authenticode", "", "rel"], "--authenticode names an empty file"),
            ("a ; in a name", ["--authenticode-signatures", "a;b", "rel"],
             "--authenticode-signatures: a name with a ; in it cannot reach the packaging"),
        ]
        for what, argv, words in cases:
            with self.subTest(what):
                self.refused(argv, 2, "^tessera-release: " + re.escape(words) + "$")

    def test_help(self):
        ran = self.build("--help")
        self.assertEqual(ran.status, 0, ran)
        self.assertRegex(ran.out, "^usage: tessera-release build ")
        self.assertEqual(listing(self.caller), [])

    def test_refused_before_building(self):
        missing = requirements.missing(("release",))
        password = self.path("password")
        with open(password, "w", encoding="utf-8") as file:
            file.write("secret\n")
        cases = [
            ("SOURCE_DATE_EPOCH not a number", ["rel"], {"SOURCE_DATE_EPOCH": "yesterday"},
             "^tessera-release: SOURCE_DATE_EPOCH is yesterday, not a number of seconds$"),
        ]
        if missing is None:
            user, with_folder = os.path.join(self.caller, "user"), os.path.join(self.caller, "user-with-a-folder")
            cases += [
                ("a certificate that is not there", ["--authenticode", self.path("none.p12"),
                                                     "--authenticode-password-file", password, "rel"], {},
                 f"^tessera-release: cannot read {re.escape(self.path('none.p12'))}$"),
                ("no folder of signatures", ["--authenticode-signatures", self.path("none"), "rel"], {},
                 f"^tessera-release: no folder {re.escape(self.path('none'))}$"),
                *[(what, [folder], {}, f"^tessera-release: {re.escape(folder)} is not empty and holds more than a"
                   " release made by tessera-release; name a new or empty folder$")
                  for what, folder in (("a folder holding a user's file", user),
                                       ("a folder holding a user's file and a folder", with_folder))],
            ]
            for folder in (user, with_folder):
                os.mkdir(folder)
                with open(os.path.join(folder, "important.txt"), "w", encoding="utf-8") as file:
                    file.write("keep\n")
            os.mkdir(os.path.join(with_folder, "sub"))
        for what, argv, env, pattern in cases:
            with self.subTest(what):
                self.refused(argv, 1, pattern, env=env)
        self.requires("release")

    def test_refused_where_out_cannot_be(self):
        os.symlink(self.path("nothing"), os.path.join(self.caller, "dangling"))
        with open(os.path.join(self.caller, "file"), "w", encoding="utf-8") as file:
            file.write("a user's\n")
        cases = [
            ("/", ["/"], "^tessera-release: OUT cannot be /$"),
            ("a link to nothing", ["dangling"], f"^tessera-release: {re.escape(self.caller)}/dangling is a link to nothing$"),
        ]
        for what, argv, pattern in cases:
            with self.subTest(what):
                self.refused(argv, 1, pattern)
        self.requires("release")
        cases = [
            ("the caller's folder", ["."], f"^tessera-release: {re.escape(self.caller)} is the folder you are in, or"
                                           " holds it; name another$"),
            ("inside a file", ["file/rel"], f"^tessera-release: cannot reach {re.escape(self.caller)}/file/rel: Not a"
                                            " directory$"),
            ("a file", ["file"], f"^tessera-release: {re.escape(self.caller)}/file exists and is not a folder$"),
        ]
        for what, argv, pattern in cases:
            with self.subTest(what):
                self.refused(argv, 1, pattern)

    def test_a_repository_path_with_a_semicolon(self):
        """CMake would split it: refused before anything else, by a copy of
        the program whose folder has a ; in its name."""
        root = self.path("a;b")
        copy = program_copy(root)
        done = subprocess.run([copy, "build", "rel"], cwd=self.caller, env=environment({"TMPDIR": self.tmp}),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stdout, done.stderr.splitlines()),
                         (1, "", [f"tessera-release: the repository's path, {quoted(root)}, has a ; in it, which CMake"
                                  " would split"]))
        self.assertEqual(listing(self.caller), [])
        self.assertLeftNothing()

    def test_no_room_for_a_temporary_folder(self):
        """A TMPDIR so long that no folder fits in it, whose builds' folder
        is refused once OUT is staged, which is then removed."""
        self.requires("release")
        tmpdir = folder_of_length(self.top, 4090)
        self.refused(["rel"], 1, f"^tessera-release: cannot make a temporary folder in {re.escape(tmpdir)}: File name"
                     " too long$", env={"TMPDIR": tmpdir})
        self.assertEqual(os.listdir(tmpdir), [])

    def test_an_out_this_user_cannot_replace(self):
        """Folders whose modes deny what the swap needs, to all but root:
        the program runs as nobody where the test runs as root, else as
        the test's own user; OUT of another user in a sticky folder only
        where root can make one."""
        self.requires("release")
        root = os.geteuid() == 0
        shared = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, shared, True)
        os.chmod(shared, 0o755)
        for name, mode in (("caller", 0o777), ("tmp", 0o1777), ("sticky", 0o1777)):
            os.mkdir(os.path.join(shared, name))
            os.chmod(os.path.join(shared, name), mode)
        caller = os.path.join(shared, "caller")
        os.mkdir(os.path.join(caller, "unreadable"))
        make_release(os.path.join(caller, "previous"), record_text(git("rev-parse", "HEAD")))
        os.mkdir(os.path.join(caller, "read-only"))
        os.mkdir(os.path.join(caller, "empty read-only"))
        for folder, mode in (("previous", 0o555), ("read-only", 0o555), ("empty read-only", 0o555), ("unreadable", 0o333)):
            os.chmod(os.path.join(caller, folder), mode)
            self.addCleanup(os.chmod, os.path.join(caller, folder), 0o755)
        os.mkdir(os.path.join(shared, "sticky", "out"))
        cases = [
            ("a folder it cannot read", "unreadable", f"cannot read the folder {caller}/unreadable"),
            ("a release in a folder it cannot write", "previous",
             f"cannot remove the previous content of {caller}/previous: the folder is read-only"),
            ("a parent it cannot make", "read-only/new/rel", f"cannot make {caller}/read-only/new: Permission denied"),
            ("an empty folder it cannot write", "empty read-only",
             f"cannot write in {quoted(caller + '/empty read-only')}: the folder is read-only"),
        ]
        if root:
            cases.append(("another user's, in a sticky folder", "../sticky/out",
                          f"{shared}/sticky/out belongs to another user in a folder only its owner may rename in"))
        for what, out, words in cases:
            with self.subTest(what):
                before = listing(shared)
                done = subprocess.run([PROGRAM, "build", out], cwd=caller, stdin=subprocess.DEVNULL, capture_output=True,
                                      text=True, env=environment({"TMPDIR": os.path.join(shared, "tmp"),
                                                                  "HOME": shared}), user=65534 if root else None)
                self.assertEqual((done.returncode, done.stdout, done.stderr.splitlines()[-1:]),
                                 (1, "", [f"tessera-release: {words}"]), done.stderr)
                self.assertEqual(listing(shared), before)
        if not root:
            self.skipTest("SKIPPED: another user's OUT in a sticky folder needs root, to make it")

    def test_tools_missing(self):
        path = path_without(self.path("bin"), "cmake", "gpg")
        self.refused(["rel"], 1, "^tessera-release: missing: (dpkg --add-architecture [^ ]+ && )*apt-get update && apt-get install (.* )?cmake", env={"PATH": path})
        self.refused(["--sign", "k@invalid", "rel"], 1, "^tessera-release: missing: (dpkg --add-architecture [^ ]+ && )*apt-get update && apt-get install (.* )?gnupg",
                     env={"PATH": path})

    def test_a_tree_with_changes(self):
        """An index that holds nothing: every file of the tree is untracked,
        as git status says it."""
        self.requires("release")
        self.refused(["rel"], 1, r"^tessera-release: the tree has uncommitted changes or untracked files \(git status\);"
                     " commit or remove them, or pass --allow-modified to build it anyway$",
                     env={"GIT_INDEX_FILE": self.path("empty-index")})

    @needs("openssl")
    def test_a_certificate_that_does_not_open(self):
        self.requires("release", "authenticode")
        cert, password = self.path("cert.p12"), self.path("password")
        for name, data in ((cert, b"not a certificate\n"), (password, b"secret\n")):
            with open(name, "wb") as file:
                file.write(data)
        self.refused(["--authenticode", cert, "--authenticode-password-file", password, "rel"], 1,
                     f"^tessera-release: cannot open {re.escape(cert)} with the password in {re.escape(password)}:"
                     " not a PKCS#12 file, or the wrong password$")

    @needs("gpg")
    def test_a_key_the_callers_home_lacks(self):
        home = self.path("gnupg")
        os.mkdir(home, 0o700)
        self.addCleanup(subprocess.run, ["gpgconf", "--homedir", home, "--kill", "all"], check=False)
        self.requires("release", "openpgp")
        self.refused(["--untagged", "--sign", "nobody@invalid", "rel"], 1,
                     f"^tessera-release: no secret key nobody@invalid in {re.escape(home)} to sign with",
                     env={"GNUPGHOME": home})
        for who in ("one", "two"):
            subprocess.run(["gpg", "--batch", "--homedir", home, "--passphrase", "", "--quick-gen-key",
                            f"{who} <{who}@invalid>", "ed25519", "sign", "never"], check=True, capture_output=True)
        self.refused(["--untagged", "--sign", "invalid", "rel"], 1,
                     "^tessera-release: invalid names more than one secret key; give its fingerprint$",
                     env={"GNUPGHOME": home})


if __name__ == "__main__":
    unittest.main()
