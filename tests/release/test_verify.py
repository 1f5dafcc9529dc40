"""verify's tamper table, in this process: a release made from nothing,
its record naming the commit the tests run from, changed a way a case
names, against a rebuild given with --rebuilt (made from nothing too, with
a record of its own). Every run ends with exactly one verdict, its last
line, the one its status stands for, and leaves no temporary folder; a
"verified" has given every file present its "identical" line. The cases
that need a rebuild of their own, another commit or a tag in the
repository stay in check_verify_release.sh."""

import os
import re
import shutil
import subprocess

from release_case import (ARTIFACTS, Releases, another_users, environment, folder_of_length, make_release, needs,
                          path_without, program_copy, record_text, sha256)

RECORD = "tessera-1.0.0.0.buildinfo"
FIRST, LAST = sorted(ARTIFACTS, key=str.encode)[0], sorted(ARTIFACTS, key=str.encode)[-1]
VERDICT = re.compile(r"(verified|NOT verified|cannot verify): ")


def flip(path):
    with open(path, "r+b") as file:
        data = bytearray(file.read())
        data[len(data) // 2] ^= 0xFF
        file.seek(0)
        file.write(data)


def edit(path, change):
    with open(path, encoding="utf-8", errors="surrogateescape") as file:
        text = file.read()
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as file:
        file.write(change(text))


def sums(folder, change):
    """SHA256SUMS rewritten a line at a time: CHANGE(name, line) gives the
    lines that take its place."""
    def rewrite(text):
        return "".join("".join(change(line[66:], line) for line in [line]) for line in text.splitlines(True))
    edit(os.path.join(folder, "SHA256SUMS"), rewrite)


def relist(folder, name):
    with open(os.path.join(folder, name), "rb") as file:
        digest = sha256(file.read())
    sums(folder, lambda listed, line: digest + line[64:] if listed.rstrip("\n") == name else line)


def unlist(folder, name):
    sums(folder, lambda listed, line: "" if listed.rstrip("\n") == name else line)


def misprint(folder, name):
    sums(folder, lambda listed, line: ("1" if line[0] == "0" else "0") + line[1:] if listed.rstrip("\n") == name
         else line)


def in_record(folder, change):
    edit(os.path.join(folder, RECORD), change)


def sub(pattern, replacement, flags=re.M):
    return lambda text: re.sub(pattern, replacement, text, flags=flags)


class VerifyTest(Releases):
    def setUp(self):
        super().setUp()
        self.verified = (rf"^verified: {{present}} of 3 artifacts present and identical to a rebuild of commit"
                         rf" {self.commit} \(version 1\.0\.0\.0\), its origin not checked \(the release is not"
                         r" signed, and no --key was given\)")

    def verify(self, *argv, **options):
        ran = self.main("verify", *argv, **options)
        verdicts = [line for line in ran.lines if VERDICT.match(line)]
        self.assertEqual(len(verdicts), 1, ran)
        self.assertEqual(ran.last, verdicts[0], ran)
        self.assertTrue(ran.last.startswith({0: "verified: ", 1: "NOT verified: ", 2: "cannot verify: "}
                                            .get(ran.status, "?")), ran)
        self.assertLeftNothing()
        return ran

    def check(self, ran, status, verdict, has=(), lacks=(), before=None):
        self.assertEqual(ran.status, status, ran)
        self.assertRegex(ran.last, verdict, ran)
        for pattern in has:
            self.assertTrue(any(re.search(pattern, line) for line in ran.lines), f"no line /{pattern}/\n{ran}")
        for pattern in lacks:
            self.assertFalse(any(re.search(pattern, line) for line in ran.lines), f"a line /{pattern}/\n{ran}")
        if before:
            first = [i for i, line in enumerate(ran.lines) if re.search(before[0], line)]
            second = [i for i, line in enumerate(ran.lines) if re.search(before[1], line)]
            self.assertTrue(first and second and first[0] < second[0], f"no /{before[0]}/ before /{before[1]}/\n{ran}")
        if ran.last.startswith("verified: "):
            present = [name for name in os.listdir(self.release)
                       if name not in ("SHA256SUMS", "SHA256SUMS.asc") and not name.endswith(".buildinfo")]
            for name in present:
                self.assertIn(f"{name}: identical", ran.lines, ran)
            self.assertTrue(ran.last.startswith(f"verified: {len(present)} of "), ran)

    def test_table(self):
        r = self.release
        verified = self.verified.format(present=3) + "$"
        cases = [
            ("as built", lambda: None, 0, verified, {}),
            ("a newer package here", lambda: in_record(r, sub(r"^ git \(= [^)]*\)$", " git (= 1:0.0-0)")), 0, verified,
             {"has": [r"^warning: git [^ )]+ here, 1:0\.0-0 in the record; alone it does not fail the check$"]}),
            ("CR LF sums", lambda: sums(r, lambda name, line: line.replace("\n", "\r\n")), 0, verified,
             {"has": ["^note: SHA256SUMS has CR LF"]}),
            ("upper-case hex sums", lambda: sums(r, lambda name, line: line[:64].upper() + line[64:]), 0, verified, {}),
            ("binary markers in the sums", lambda: sums(r, lambda name, line: line[:65] + "*" + line[66:]), 0,
             verified, {}),
            ("some absent", lambda: (os.remove(os.path.join(r, FIRST)), os.remove(os.path.join(r, LAST))), 0,
             self.verified.format(present=1) + f"; absent, checked by their listed hashes: ({re.escape(FIRST)},"
             f" {re.escape(LAST)}|{re.escape(LAST)}, {re.escape(FIRST)})$", {}),
            ("only the sums and the record", lambda: [os.remove(os.path.join(r, name)) for name in ARTIFACTS], 0,
             self.verified.format(present=0) + "; absent, checked by their listed hashes: ", {}),
            *[(f"one byte of {name}", lambda name=name: flip(os.path.join(r, name)), 1,
               f"^NOT verified: {re.escape(name)}$",
               {"has": [f"^{re.escape(name)}: differs from the hash SHA256SUMS gives for it"]}) for name in ARTIFACTS],
            ("a byte and its line rewritten", lambda: (flip(os.path.join(r, LAST)), relist(r, LAST)), 1,
             f"^NOT verified: {re.escape(LAST)}$", {"has": [r"^hint: .*changed after the build, not the commit"],
                                                    "lacks": ["may not be the commit|wrong commit|toolchain here differs"]}),
            ("every file changed and its line rewritten",
             lambda: [(flip(os.path.join(r, name)), relist(r, name)) for name in ARTIFACTS], 1,
             "^NOT verified: " + re.escape(" ".join(sorted(ARTIFACTS, key=str.encode))) + "$",
             {"has": [r"^hint: .*changed after the build, not the commit"],
              "lacks": ["may not be the commit|wrong commit|toolchain here differs"]}),
            ("a byte and its line deleted", lambda: (flip(os.path.join(r, LAST)), unlist(r, LAST)), 1,
             f"^NOT verified: {re.escape(LAST)}$", {}),
            ("a hash misprinted", lambda: misprint(r, FIRST), 1, f"^NOT verified: {re.escape(FIRST)}$",
             {"has": [f"^{re.escape(FIRST)}: identical to the rebuild, but not to the hash SHA256SUMS gives for it$"]}),
            ("absent, its hash misprinted", lambda: (misprint(r, FIRST), os.remove(os.path.join(r, FIRST))), 1,
             f"^NOT verified: {re.escape(FIRST)}$",
             {"has": [f"^{re.escape(FIRST)}: absent, and its listed hash differs from the rebuild's$"]}),
            ("absent and unlisted", lambda: (unlist(r, FIRST), os.remove(os.path.join(r, FIRST))), 1,
             f"^NOT verified: {re.escape(FIRST)}$",
             {"has": [f"^{re.escape(FIRST)}: the rebuild makes it, but SHA256SUMS does not list it$"]}),
            ("a line twice", lambda: sums(r, lambda name, line: line * (2 if name.rstrip("\n") == FIRST else 1)), 1,
             f"^NOT verified: {re.escape(FIRST)}$", {"has": [f"^{re.escape(FIRST)}: listed 2 times"]}),
            ("an extra file", lambda: self.write("install.sh", b"#!/bin/sh\n"), 1, r"^NOT verified: install\.sh$", {}),
            ("a hidden file", lambda: self.write(".hidden", b"x\n"), 1, r"^NOT verified: \.hidden$", {}),
            ("a folder", lambda: os.mkdir(os.path.join(r, "sub")), 1, "^NOT verified: sub$",
             {"has": ["^sub: a folder, not a plain file; not read$"]}),
            ("a trailing space", lambda: self.copy(FIRST, FIRST + " "), 1,
             f"^NOT verified: {re.escape(FIRST)}\\\\ $", {}),
            ("a listed name that splits into real names",
             lambda: (self.copy(FIRST, f"{FIRST} {LAST}"), self.listed(f"{FIRST} {LAST}")), 1,
             "^NOT verified: (SHA256SUMS {0}|{0} SHA256SUMS)$".format(re.escape(f"{FIRST}\\ {LAST}")), {}),
            ("a file named *", lambda: self.write("*", b"x\n"), 1, r"^NOT verified: \\\*$",
             {"has": [r"^\\\*: not a name a release holds"]}),
            ("a name with a newline", lambda: self.copy(FIRST, f"{FIRST}\n{LAST}"), 1,
             "^NOT verified: " + re.escape(f"$'{FIRST}\\n{LAST}'") + "$", {}),
            ("a link to a file inside", lambda: os.symlink(FIRST, os.path.join(r, FIRST + ".link")), 1,
             f"^NOT verified: {re.escape(FIRST)}\\.link$", {"has": [f"^{re.escape(FIRST)}\\.link: a symbolic link"]}),
            ("a link to an identical copy outside", lambda: self.linked_out(FIRST, self.path("outside")), 1,
             f"^NOT verified: {re.escape(FIRST)}$", {}),
            ("a link to /etc/passwd", lambda: self.replace_by_link(FIRST, "/etc/passwd"), 1,
             f"^NOT verified: {re.escape(FIRST)}$", {"lacks": ["^root:"]}),
            ("a link to /dev/zero", lambda: self.replace_by_link(FIRST, "/dev/zero"), 1,
             f"^NOT verified: {re.escape(FIRST)}$", {}),
            ("a FIFO for an artifact", lambda: self.fifo(FIRST), 1, f"^NOT verified: {re.escape(FIRST)}$",
             {"has": [f"^{re.escape(FIRST)}: a FIFO"]}),
            ("a FIFO for the record", lambda: self.fifo(RECORD), 2,
             f"^cannot verify: {re.escape(RECORD)} is a FIFO, not a plain file", {}),
            ("the record a link to /dev/zero", lambda: self.replace_by_link(RECORD, "/dev/zero"), 2,
             f"^cannot verify: {re.escape(RECORD)} is a symbolic link", {}),
            ("the sums a link to /dev/zero", lambda: self.replace_by_link("SHA256SUMS", "/dev/zero"), 2,
             "^cannot verify: SHA256SUMS is a symbolic link", {}),
            ("a record of 2 MiB", lambda: in_record(r, lambda text: text + (" " + "x" * 64 + "\n") * 32768), 2,
             f"^cannot verify: {re.escape(RECORD)} is larger than", {}),
            ("another Version", lambda: in_record(r, sub("^Version: .*", "Version: 2.0.0")), 1,
             rf"^NOT verified: {re.escape(RECORD)} \(Version\)$",
             {"has": [r"^hint: .*, not 2\.0\.0: the record names the wrong commit"], "lacks": [r"version 2\.0\.0"]}),
            ("a field twice", lambda: in_record(r, sub("^(Tree: .*)$", r"\1\nTree: modified")), 2,
             f"^cannot verify: {re.escape(RECORD)} has Tree twice$", {}),
            ("a field twice, in another case", lambda: in_record(r, sub("^(Tree: .*)$", r"\1\ntree: modified")), 2,
             f"^cannot verify: {re.escape(RECORD)} has tree twice$", {}),
            ("no Installed-Build-Depends",
             lambda: in_record(r, sub(r"^Installed-Build-Depends:\n( .*\n)*", "")), 2,
             f"^cannot verify: {re.escape(RECORD)} has no Installed-Build-Depends$", {}),
            ("another Build-Distribution",
             lambda: in_record(r, sub("^Build-Distribution: .*", "Build-Distribution: Debian GNU/Linux 11 (bullseye)")),
             0, verified, {"before": [r'^warning: Build-Distribution is "Debian GNU/Linux 11 \(bullseye\)" in the'
                                      " record", f"^({'|'.join(map(re.escape, ARTIFACTS))}): "]}),
            ("other Compilers", lambda: in_record(r, sub(r"^(Compilers:\n .*)\(.*\)$", r"\1(g++ 11.0.0)")), 0, verified,
             {"before": [r'^warning: Compilers is ".*\(g\+\+ 11\.0\.0\)', f"^({'|'.join(map(re.escape, ARTIFACTS))}): "]}),
            ("no SHA256SUMS", lambda: os.remove(os.path.join(r, "SHA256SUMS")), 2, "^cannot verify: .* has no SHA256SUMS$",
             {}),
            ("no record", lambda: os.remove(os.path.join(r, RECORD)), 2, r"^cannot verify: .* has no \.buildinfo record$",
             {}),
            ("two records", lambda: self.copy(RECORD, "copy-" + RECORD), 2,
             r"^cannot verify: .* holds 2 \.buildinfo records", {}),
            # The record's own refusals, each before anything is compared.
            ("another Format", lambda: in_record(r, sub("^Format: .*", "Format: 2.0")), 2,
             f"^cannot verify: {re.escape(RECORD)} is of Format 2\\.0; tessera-release reads Format 1\\.0$", {}),
            ("not tessera's", lambda: in_record(r, sub("^Source: .*", "Source: other")), 2,
             f"^cannot verify: {re.escape(RECORD)} is not a record of a tessera release$", {}),
            ("a short Commit", lambda: in_record(r, sub("^Commit: (.{12}).*", r"Commit: \1")), 2,
             f"^cannot verify: {re.escape(RECORD)} has no Commit of 40 hexadecimal digits$", {}),
            ("a Source-Date-Epoch not of digits",
             lambda: in_record(r, sub("^Source-Date-Epoch: .*", "Source-Date-Epoch: yesterday")), 2,
             f"^cannot verify: {re.escape(RECORD)} has no Source-Date-Epoch of digits$", {}),
            ("a modified tree", lambda: in_record(r, sub("^Tree: .*", "Tree: modified (uncommitted changes)")), 2,
             r"^cannot verify: the release was built from a tree with uncommitted changes \(modified \(uncommitted"
             r" changes\)\): no commit reproduces it$", {}),
            ("another architecture", lambda: in_record(r, sub("^Build-Architecture: .*", "Build-Architecture: mips")), 2,
             r"^cannot verify: the release was built on mips; this machine is ", {}),
            ("a package line of another form",
             lambda: in_record(r, sub(r"^ git \(= [^)]*\)$", " git 2.39")), 2,
             f'^cannot verify: {re.escape(RECORD)}: Installed-Build-Depends has a line that is not " <package>'
             r' \(= <version>\)": git 2\.39$', {}),
            ("a line of neither kind", lambda: in_record(r, lambda text: text + "not a field\n"), 2,
             f'^cannot verify: {re.escape(RECORD)}: line [0-9]+ is neither "Field: value" nor an indented line', {}),
            ("NUL bytes in the sums", lambda: sums(r, lambda name, line: line.replace("\n", "\0\n")), 2,
             "^cannot verify: SHA256SUMS holds NUL bytes: it is not text$", {}),
            ("a commit not in the repository", lambda: in_record(r, sub("^Commit: .*", "Commit: " + "0" * 40)), 2,
             rf"^cannot verify: commit 0{{40}} is not in {re.escape(self.quoted_root())}; fetch it first"
             r" \(git fetch origin\)$", {}),
        ]
        for name, change, status, verdict, checks in cases:
            with self.subTest(name):
                shutil.rmtree(self.release)
                make_release(self.release, record_text(self.commit))
                change()
                self.check(self.verify("--rebuilt", self.rebuilt, self.release), status, verdict, **checks)

    def test_the_rebuilds_own_refusals(self):
        def record_fifo():
            os.remove(os.path.join(self.rebuilt, RECORD))
            os.mkfifo(os.path.join(self.rebuilt, RECORD))
        cases = [
            ("its record a FIFO", record_fifo, "^cannot verify: the rebuild's record is a FIFO, not a plain file"),
            ("an artifact a link", lambda: self.replace_by_link(FIRST, "/dev/zero", self.rebuilt),
             f"^cannot verify: the rebuild in {re.escape(self.rebuilt)} holds {re.escape(FIRST)}, a symbolic link"),
        ]
        for name, change, verdict in cases:
            with self.subTest(name):
                shutil.rmtree(self.rebuilt)
                make_release(self.rebuilt, record_text(self.commit, path="/usr/local/bin:/usr/bin"))
                change()
                self.check(self.verify("--rebuilt", self.rebuilt, self.release), 2, verdict)

    def test_signed_windows_files_before_any_rebuild(self):
        """A record of signed Windows files: their published signatures are
        checked before the rebuild would start."""
        self.requires("release", "authenticode")
        signed = "signed (Authenticode, with signer.p12)"

        def signature(listed=True, data=b"a signature\n", present=True):
            files = dict(ARTIFACTS)
            files["Tessera.exe.p7s"] = data
            shutil.rmtree(self.release)
            make_release(self.release, record_text(self.commit).replace("Authenticode: unsigned", f"Authenticode: {signed}"),
                         files if listed else ARTIFACTS)
            path = os.path.join(self.release, "Tessera.exe.p7s")
            if not listed and present:
                with open(path, "wb") as file:
                    file.write(data)
            if listed and not present:
                os.remove(path)

        def fifo():
            signature()
            os.remove(os.path.join(self.release, "Tessera.exe.p7s"))
            os.mkfifo(os.path.join(self.release, "Tessera.exe.p7s"))
        cases = [
            ("one SHA256SUMS does not list", lambda: signature(listed=False), 1, r"^NOT verified: Tessera\.exe\.p7s$",
             [r"^Tessera\.exe\.p7s: not the signature SHA256SUMS lists; not attached$"]),
            ("one a FIFO", fifo, 1, r"^NOT verified: Tessera\.exe\.p7s$",
             [r"^Tessera\.exe\.p7s: a FIFO, not a plain file; not attached$"]),
            ("one listed and absent", lambda: signature(present=False), 2,
             "^cannot verify: the signed Windows files cannot be rebuilt without the signatures SHA256SUMS lists, and"
             r" .* lacks Tessera\.exe\.p7s$", []),
            ("none at all", lambda: signature(listed=False, present=False), 2,
             "^cannot verify: the record says the Windows files were signed, but .* holds none of their signatures",
             []),
        ]
        for name, change, status, verdict, has in cases:
            with self.subTest(name):
                change()
                self.check(self.verify(self.release), status, verdict, has=has)

    def test_tools_missing(self):
        path = path_without(self.path("bin"), "gpg", "gpgv", "cmake")
        cases = [
            ("a rebuild's", [self.release], "^cannot verify: missing: (dpkg --add-architecture [^ ]+ && )*apt-get update && apt-get install .*cmake"),
            ("the key's", ["--key", self.path("rebuilt", FIRST), "--rebuilt", self.rebuilt, self.release],
             "^cannot verify: missing: (dpkg --add-architecture [^ ]+ && )*apt-get update && apt-get install .*gnupg"),
        ]
        for name, argv, verdict in cases:
            with self.subTest(name):
                self.check(self.verify(*argv, env={"PATH": path}), 2, verdict)
        with self.subTest("the signed Windows files'"):
            # Asked for only once the rebuild's own tools are all here.
            self.requires("release")
            in_record(self.release, sub("^Authenticode: .*", "Authenticode: signed (Authenticode, with signer.p12)"))
            self.check(self.verify(self.release, env={"PATH": path_without(self.path("bin2"), "osslsigncode")}), 2,
                       "^cannot verify: missing: (dpkg --add-architecture [^ ]+ && )*apt-get update && apt-get install osslsigncode, to attach the signatures of the Windows"
                       " files$")

    def test_no_room_for_a_temporary_folder(self):
        tmpdir = folder_of_length(self.top, 4090)
        ran = self.main("verify", "--rebuilt", self.rebuilt, self.release, env={"TMPDIR": tmpdir})
        self.check(ran, 2, f"^cannot verify: no temporary folder can be made in {re.escape(tmpdir)}: File name too long$")
        self.assertEqual(os.listdir(tmpdir), [])

    def test_a_copy_of_the_program(self):
        """A copy outside any checkout has no KEYS to check a signature by;
        one in a repository of its own rebuilds its commits: one that is in
        no branch the clone takes, or one whose build fails, whose log is
        kept."""
        self.write("SHA256SUMS.asc", b"-----BEGIN PGP SIGNATURE-----\n")
        plain = program_copy(self.path("copy"))
        done = self.run_copy(plain, "--rebuilt", self.rebuilt, self.release)
        self.assertEqual((done.returncode, done.stdout.splitlines()[-1]),
                         (2, f"cannot verify: {self.path('copy')} is not a git checkout, so it has no KEYS to check"
                             " against; give --key"))
        self.requires("release")
        os.remove(os.path.join(self.release, "SHA256SUMS.asc"))
        repository = self.path("repository")
        copy = program_copy(repository, commit=True)
        built = subprocess.run(["git", "-C", repository, "rev-parse", "HEAD"], capture_output=True, text=True,
                               check=True).stdout.strip()
        # A commit of the copy's tree that no branch holds.
        loose = subprocess.run(["git", "-C", repository, "-c", "user.name=t", "-c", "user.email=t@invalid",
                                "commit-tree", "-m", "in no branch", f"{built}^{{tree}}"], capture_output=True,
                               text=True, check=True).stdout.strip()
        in_record(self.release, sub("^Commit: .*", f"Commit: {loose}"))
        done = self.run_copy(copy, self.release)
        self.assertEqual(done.returncode, 2, done.stdout)
        self.assertRegex(done.stdout.splitlines()[-1], f"^cannot verify: git cannot check out {loose}: fatal: ")
        self.assertLeftNothing()
        # The copy lacks the project's presets: the rebuild fails as it
        # configures, its last line said, not the variables it cleared.
        in_record(self.release, sub("^Commit: .*", f"Commit: {built}"))
        done = self.run_copy(copy, self.release, env={"CMAKE_BUILD_TYPE": "Debug"})
        self.assertEqual(done.returncode, 2, done.stdout)
        failed = re.fullmatch(r"cannot verify: the rebuild failed \(tessera-release: the ([^ ]+) build failed"
                              r" \(configure\); its whole log is kept in (\S+)\); its log is (\S+)",
                              done.stdout.splitlines()[-1])
        self.assertTrue(failed, done.stdout)
        with open(failed.group(3), encoding="utf-8") as file:
            self.assertIn(f"tessera-release: the {failed.group(1)} build failed (configure)", file.read())
        with open(failed.group(2), encoding="utf-8") as file:
            self.assertIn("CMake Error", file.read())
        # The two logs, the rebuild's in the verification's kept folder, and nothing else.
        os.remove(failed.group(2))
        shutil.rmtree(os.path.dirname(failed.group(3)))
        self.assertLeftNothing()

    def run_copy(self, program, *argv, env=None):
        return subprocess.run([program, "verify", *argv], cwd=self.top, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, env=environment(dict(env or {}, TMPDIR=self.tmp,
                                                              GIT_CEILING_DIRECTORIES=self.top)))

    @needs("gpg")
    def test_keys_unread_from_another_users_checkout(self):
        self.write("SHA256SUMS.asc", b"-----BEGIN PGP SIGNATURE-----\n")
        os.mkdir(self.path("home"))
        ran = self.verify("--rebuilt", self.rebuilt, self.release, env=another_users(self.path("home")))
        self.check(ran, 2, r"^cannot verify: git refuses to read \S+, which another user owns, so its KEYS cannot be"
                   " read; allow it with: git config --global --add safe.directory ")

    def write(self, name, data):
        with open(os.path.join(self.release, name), "wb") as file:
            file.write(data)

    def copy(self, name, to):
        shutil.copyfile(os.path.join(self.release, name), os.path.join(self.release, to))

    def listed(self, name):
        with open(os.path.join(self.release, name), "rb") as file:
            line = f"{sha256(file.read())}  {name}\n"
        with open(os.path.join(self.release, "SHA256SUMS"), "a", encoding="utf-8") as file:
            file.write(line)

    def replace_by_link(self, name, target, folder=None):
        os.remove(os.path.join(folder or self.release, name))
        os.symlink(target, os.path.join(folder or self.release, name))

    def linked_out(self, name, outside):
        shutil.copyfile(os.path.join(self.release, name), outside)
        self.replace_by_link(name, outside)

    def fifo(self, name):
        os.remove(os.path.join(self.release, name))
        os.mkfifo(os.path.join(self.release, name))

    def quoted_root(self):
        from tessera_release.names import quoted
        from release_case import REPOSITORY
        return quoted(REPOSITORY)

    def test_the_command_line(self):
        cases = [
            ("--help", ["--help"], 0, None, "^usage: tessera-release verify "),
            ("a mistyped option", ["--hepl", self.release], 2, "^cannot verify: unknown option --hepl$",
             "unknown option --hepl"),
            ("no argument", [], 2, "^cannot verify: no release folder given$", "^usage: "),
            ("two folders", [self.release, self.rebuilt], 2,
             "^cannot verify: one release folder is checked at a time, not 2$", "^usage: "),
            ("an empty --key", ["--key", "", self.release], 2, "^cannot verify: --key needs a file$", "^usage: "),
            ("no such folder", [self.path("nothing")], 2, f"^cannot verify: no folder {re.escape(self.path('nothing'))}$",
             None),
            ("an empty name", [""], 2, "^cannot verify: the release folder given is an empty name$", None),
            ("an empty rebuild name", ["--rebuilt", "", self.release], 2,
             "^cannot verify: the rebuild folder given is an empty name$", None),
            ("a key that is a folder", ["--key", self.top, self.release], 2,
             f"^cannot verify: cannot read the key {re.escape(self.top)}$", None),
        ]
        for name, argv, status, verdict, err in cases:
            with self.subTest(name):
                # A verdict is the one of its run, and the last line.
                ran = self.main("verify", *argv) if verdict is None else self.verify(*argv)
                self.assertEqual(ran.status, status, ran)
                if verdict is None:
                    self.assertFalse(any(VERDICT.match(line) for line in ran.lines), ran)
                else:
                    self.assertRegex(ran.last, verdict, ran)
                if name == "--help":
                    self.assertRegex(ran.out, err)
                    self.assertEqual(ran.err, "")
                elif err:
                    self.assertRegex(ran.err, re.compile(err, re.M))
                self.assertLeftNothing()

    def test_relative_names_from_the_callers_folder(self):
        ran = self.verify("--rebuilt", "rebuilt", "--", "release")
        self.check(ran, 0, self.verified.format(present=3) + "$")

    @needs("gpg", "gpgv", "gpgconf")
    def test_signed_with_the_key_given(self):
        home = self.path("gnupg")
        os.mkdir(home, 0o700)
        env = {"GNUPGHOME": home}

        def gpg(*arguments):
            return subprocess.run(["gpg", "--batch", "--homedir", home, *arguments], capture_output=True, check=True,
                                  env=dict(os.environ, **env)).stdout
        self.addCleanup(subprocess.run, ["gpgconf", "--homedir", home, "--kill", "all"], check=False)
        gpg("--faked-system-time", "20200101T000000", "--passphrase", "", "--quick-gen-key", "release <r@invalid>",
            "ed25519", "sign", "never")
        with open(self.path("key.gpg"), "wb") as file:
            file.write(gpg("--export", "r@invalid"))
        signed = (rf"^verified: 3 of 3 artifacts present and identical to a rebuild of commit {self.commit} \(version"
                  r" 1\.0\.0\.0\), SHA256SUMS signed by [0-9A-F]{40}, the key given$")
        cases = [
            ("signed, as built", lambda: None, 0, signed, []),
            ("signed, a line of the sums changed", lambda: misprint(self.release, FIRST), 1,
             r"^NOT verified: SHA256SUMS\.asc$", [r"^SHA256SUMS\.asc: not a good signature of SHA256SUMS"]),
            ("not signed, a key given", lambda: os.remove(os.path.join(self.release, "SHA256SUMS.asc")), 1,
             r"^NOT verified: SHA256SUMS\.asc$", [r"^SHA256SUMS\.asc: absent: the release is not signed"]),
        ]
        for name, change, status, verdict, has in cases:
            with self.subTest(name):
                shutil.rmtree(self.release)
                make_release(self.release, record_text(self.commit))
                gpg("--faked-system-time", "20200601T000000", "--armor", "--detach-sign", "--output",
                    os.path.join(self.release, "SHA256SUMS.asc"), os.path.join(self.release, "SHA256SUMS"))
                change()
                self.check(self.verify("--key", self.path("key.gpg"), "--rebuilt", self.rebuilt, self.release,
                                       env=env), status, verdict, has=has)
