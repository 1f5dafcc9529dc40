"""The program as a stranger meets it, whatever the command: a failure is
one line, the last, with a tool's own lines before it; a refusal never
ends with status 0, whatever standard error or output is; an interrupt
at an edge (while a failure is said, at a verdict, in a failed build's
clean-up), sent by strace at the system call the case names, ends in
one line and a status and leaves nothing; names with newlines stay on
their line; git's refusal of another user's checkout gives a remedy that
works as pasted; a table of packaging/ missing is one line too."""

import argparse
import os
import re
import shutil
import subprocess

from release_case import (PROGRAM, REPOSITORY, Releases, another_users, environment, make_release, needs, program_copy,
                          record_text)

from tessera_release.build import Build
from tessera_release.facts import Failure

class ProgramTest(Releases):
    def test_a_failed_step_shows_the_tools_lines_and_keeps_its_log(self):
        build = self.a_build()
        named = os.path.join(build.work, "x86_64", "CMakeFiles", "CMakeError.log")
        os.makedirs(os.path.dirname(named))
        with open(named, "w", encoding="utf-8") as file:
            file.write("the compiler's own words\n")
        script = ("echo '[1/2] Building'; echo 'CMake Error at cmake/version_rule.cmake:20 (message):';"
                  " echo '  the fourth field must be 0'; echo \"See also \\\"$0\\\".\"; exit 1")
        kept, failure = self.failed_step(build, script, named)
        self.assertEqual(failure.detail, ["  CMake Error at cmake/version_rule.cmake:20 (message):",
                                          "    the fourth field must be 0", f'  See also "{named}".'])
        self.assertIn("the fourth field must be 0", kept)
        self.assertIn(f"== {named}, which the build folder held\nthe compiler's own words\n", kept)
        self.assertLeftNothing()

    def test_a_failed_steps_kept_log_holds_only_the_build_folders_files_it_names(self):
        """Named as a tool names them, in a sentence, or in parentheses; a
        link, a folder, a file gone or one outside the build folder adds
        nothing."""
        build = self.a_build()
        files = {"in a sentence": "CMakeOutput.log", "in parentheses": "CMakeError.log", "quoted": "ninja.log"}
        for words, name in files.items():
            with open(os.path.join(build.work, name), "w", encoding="utf-8") as file:
                file.write(f"the text of the file named {words}\n")
        with open(self.path("outside.log"), "w", encoding="utf-8") as file:
            file.write("a file outside the build folder\n")
        os.symlink(self.path("outside.log"), os.path.join(build.work, "link.log"))
        work = build.work
        script = (f"echo 'CMake Error: see {work}/CMakeOutput.log.'; echo 'failed: (see {work}/CMakeError.log)';"
                  f" echo \"also '{work}/ninja.log', {work}/link.log, {work}/gone.log, {work} and"
                  f" {self.path('outside.log')}\"; exit 1")
        kept, _ = self.failed_step(build, script)
        for words, name in files.items():
            with self.subTest(words):
                self.assertIn(f"== {os.path.join(work, name)}, which the build folder held\nthe text of the file named"
                              f" {words}\n", kept)
        self.assertNotIn("a file outside the build folder", kept)
        self.assertEqual(kept.count(", which the build folder held"), 3, kept)
        self.assertLeftNothing()

    def test_what_a_preset_made_against_its_rows_of_the_table(self):
        """A build's artifacts.txt, its rows of packaging/artifacts.txt
        ("kind<TAB>name<TAB>from"): every name gathered once, from its
        packages; an Authenticode signature only where the build signs."""
        build = self.a_build()
        cases = [
            ("as made", ["deb\ttessera.deb\t", "authenticode\tTessera.exe.p7s\tTessera.exe"], ["tessera.deb"],
             None),
            ("no rows", [], [],
             "the x86_64 build is for a platform that packaging/artifacts.txt has no rows for"),
            ("no table", None, [], "the x86_64 build is for a platform that packaging/artifacts.txt has no rows for"),
            ("a name twice", ["deb\ttessera.deb\t", "portable\ttessera.deb\t"], ["tessera.deb"],
             "packaging/artifacts.txt names tessera.deb twice"),
            ("a name not made", ["deb\ttessera.deb\t", "rpm\ttessera.rpm\t"], ["tessera.deb", "tessera.zip"],
             "the x86_64 build made no tessera.rpm, which packaging/artifacts.txt lists; its packages: tessera.deb"
             " tessera.zip"),
        ]
        for what, rows, made, refusal in cases:
            with self.subTest(what):
                folder, dist = self.path(what), self.path(what, "dist")
                os.makedirs(os.path.join(folder, "packages"))
                os.mkdir(dist)
                for name in made:
                    with open(os.path.join(folder, "packages", name), "w", encoding="utf-8") as file:
                        file.write(f"{name} as built\n")
                if rows is not None:
                    with open(os.path.join(folder, "artifacts.txt"), "w", encoding="utf-8") as file:
                        file.write("".join(row + "\n" for row in rows))
                if refusal is None:
                    build._gather(folder, "x86_64", dist)
                    self.assertEqual(sorted(os.listdir(dist)), made)
                    continue
                with self.assertRaises(Failure) as failed:
                    build._gather(folder, "x86_64", dist)
                self.assertEqual((str(failed.exception), failed.exception.status), (refusal, 1))

    def a_build(self):
        build = Build(argparse.Namespace(out=[self.path("out")], untagged=False, allow_modified=False, sign=None,
                                         authenticode=None, authenticode_password_file=None, timestamp=None,
                                         authenticode_signatures=None))
        build.work = self.path("work")
        os.makedirs(os.path.join(build.work, "tmp"))
        return build

    def failed_step(self, build, script, *arguments):
        """The text of the log that the failed step SCRIPT kept, which is
        then removed, and its Failure."""
        with self.assertRaises(Failure) as failed:
            build._step(dict(os.environ, TMPDIR=self.tmp), "x86_64", "configure", ["sh", "-c", script, *arguments])
        failure = failed.exception
        match = re.fullmatch(r"the x86_64 build failed \(configure\); its whole log is kept in (\S+)", str(failure))
        self.assertTrue(match, str(failure))
        with open(match.group(1), encoding="utf-8") as file:
            kept = file.read()
        os.remove(match.group(1))
        return kept, failure

    @needs("gpg", "gpgconf")
    def test_a_key_keys_lacks_its_lines_then_one_line_and_never_status_0(self):
        self.requires("release", "openpgp")
        home = self.path("gnupg")
        os.mkdir(home, 0o700)
        self.addCleanup(subprocess.run, ["gpgconf", "--homedir", home, "--kill", "all"], check=False)
        subprocess.run(["gpg", "--batch", "--homedir", home, "--passphrase", "", "--quick-gen-key", "k <k@invalid>",
                        "ed25519", "sign", "never"], check=True, capture_output=True)
        env = {"GNUPGHOME": home}
        ran = self.main("build", "--untagged", "--sign", "k@invalid", "rel", env=env)
        self.assertEqual(ran.status, 1, ran)
        lines = [line for line in ran.err_lines if "cleared for the release" not in line]
        self.assertRegex(lines[-1], r"^tessera-release: KEYS at [0-9a-f]{12} (holds no key yet|does not hold [0-9A-F]{40}"
                         " with its signing part [0-9A-F]{40}): users check a release's key against it; add the lines above")
        self.assertIn("-----BEGIN PGP PUBLIC KEY BLOCK-----", lines)
        self.assertRegex(lines[0], "^  [0-9A-F]{40}$")
        self.assertFalse(os.path.exists(self.path("rel")))
        # Nobody reads standard error: still refused.
        reader, writer = os.pipe()
        os.close(reader)
        done = self.program("build", "--untagged", "--sign", "k@invalid", "rel", env=env, stderr=writer,
                            stdout=subprocess.DEVNULL)
        os.close(writer)
        self.assertEqual(done.returncode, 1)
        self.assertLeftNothing()

    def test_standard_output_refused(self):
        with open("/dev/full", "w", encoding="utf-8") as full:
            for argv, status in ((["plan"], 1), (["--help"], 1), (["verify", "--rebuilt", self.rebuilt, self.release], 2)):
                with self.subTest(" ".join(argv[:1])):
                    done = self.program(*argv, stdout=full, stderr=subprocess.PIPE, text=True)
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertEqual(done.stderr.splitlines()[-1],
                                     "tessera-release: cannot write standard output: No space left on device")
        # Started with standard output closed: said, as a full disk is.
        for argv, status in ((["plan"], 1), (["verify", "--rebuilt", self.rebuilt, self.release], 2)):
            with self.subTest(f"closed, {argv[0]}"):
                done = self.program(*argv, stderr=subprocess.PIPE, text=True, preexec_fn=lambda: os.close(1))
                self.assertEqual((done.returncode, done.stderr.splitlines()[-1:]),
                                 (status, ["tessera-release: cannot write standard output: Bad file descriptor"]))
        # A reader that went away is no failure.
        reader, writer = os.pipe()
        os.close(reader)
        done = self.program("plan", stdout=writer, stderr=subprocess.PIPE, text=True)
        os.close(writer)
        self.assertEqual((done.returncode, done.stderr), (0, ""))

    def test_every_commands_help_refused_by_a_full_disk(self):
        # --help writes no verdict, so verify's is a write failure as any other command's.
        from tessera_release import cli
        with open("/dev/full", "w", encoding="utf-8") as full:
            for command in ["", *cli._parser()._subparsers._group_actions[0].choices]:
                with self.subTest(command or "no command"):
                    done = self.program(*filter(None, [command, "--help"]), stdout=full, stderr=subprocess.PIPE,
                                        text=True)
                    self.assertEqual((done.returncode, done.stderr.splitlines()),
                                     (1, ["tessera-release: cannot write standard output: No space left on device"]))

    @needs("gpg", "gpgv", "gpgconf")
    def test_scoop_with_standard_output_full_publishes_then_fails(self):
        # As apt, rpm and pacman: the bucket is whole, its announcement is
        # lost and the status says so; the same run again finds it as it
        # made it, and is said.
        home = self.path("gnupg")
        os.mkdir(home, 0o700)
        self.addCleanup(subprocess.run, ["gpgconf", "--homedir", home, "--kill", "all"], check=False)
        gpg = ["gpg", "--batch", "--homedir", home, "--passphrase", ""]
        subprocess.run([*gpg, "--quick-gen-key", "k <k@invalid>", "ed25519", "sign", "never"], check=True,
                       capture_output=True)
        manifest = b'{"version": "1.0.0.0"}'
        release = make_release(self.path("scoop release"), "Format: 1.0\nSource: tessera\nVersion: 1.0.0.0\n"
                               "Source-Date-Epoch: 1600000000\n",
                               {"tessera.json": manifest})
        subprocess.run([*gpg, "--armor", "--detach-sign", "--output", os.path.join(release, "SHA256SUMS.asc"),
                        os.path.join(release, "SHA256SUMS")], check=True, capture_output=True)
        with open(self.path("key.gpg"), "wb") as file:
            file.write(subprocess.run([*gpg, "--export", "k@invalid"], check=True, capture_output=True).stdout)
        bucket = self.path("out", "bucket")
        with open("/dev/full", "w", encoding="utf-8") as full:
            done = self.program("scoop", "--key", "key.gpg", "out", release, stdout=full, stderr=subprocess.PIPE,
                                text=True)
        self.assertEqual((done.returncode, done.stderr.splitlines()),
                         (1, ["tessera-release: cannot write standard output: No space left on device"]))
        self.assertEqual(os.listdir(bucket), ["tessera.json"])
        with open(os.path.join(bucket, "tessera.json"), "rb") as file:
            self.assertEqual(file.read(), manifest)
        done = self.program("scoop", "--key", "key.gpg", "out", release, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout, f"^tessera-release scoop: {re.escape(bucket)}/tessera.json, the manifest of 1.0.0.0, ")
        self.assertEqual(os.listdir(bucket), ["tessera.json"])
        self.assertLeftNothing()

    def test_gits_refusal_and_its_remedy_as_pasted(self):
        home = self.path("home")
        os.mkdir(home)
        env = another_users(home)
        ran = self.main("verify", "--rebuilt", self.rebuilt, self.release, env=env)
        self.assertEqual(ran.status, 2, ran)
        self.assertRegex(ran.last, r"^cannot verify: git refuses to read \S+, which another user owns; allow it with: ")
        remedy = ran.last.split("allow it with: ", 1)[1]
        subprocess.run(["bash", "-c", remedy], env=environment(env), check=True)
        ran = self.main("verify", "--rebuilt", self.rebuilt, self.release, env=env)
        self.assertEqual(ran.status, 0, ran)
        # The same words, quoted, whatever the path holds.
        from tessera_release.processes import git_refusal
        odd = self.path("my projects", "tessera")
        refusal = git_refusal("fatal: detected dubious ownership in repository", odd)
        self.assertTrue(refusal.endswith("allow it with: git config --global --add safe.directory"
                                         f" {self.top}/my\\ projects/tessera && git config --global --add"
                                         f" safe.directory {self.top}/my\\ projects/tessera/.git"), refusal)
        self.assertIsNone(git_refusal("fatal: not a git repository", odd))

    def test_gits_refusal_in_build(self):
        self.requires("release")
        os.mkdir(self.path("home"))
        ran = self.main("build", "rel", env=another_users(self.path("home")))
        self.assertEqual(ran.status, 1, ran)
        self.assertRegex(ran.err_lines[-1], "^tessera-release: git refuses to read .*, which another user owns; allow"
                         " it with: git config --global --add safe.directory .*/.git$")
        self.assertFalse(os.path.exists(self.path("rel")))
        self.assertEqual(sorted(os.listdir(self.top)), ["home", "rebuilt", "release", "tmp"])
        self.assertLeftNothing()

    def test_from_a_folder_that_is_gone(self):
        gone = self.path("gone")
        os.mkdir(gone)
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(gone)
        os.rmdir(gone)
        from release_case import run_main
        ran = run_main(["verify", "--rebuilt", self.rebuilt, "release"], env={"TMPDIR": self.tmp})
        self.assertEqual(ran.status, 2, ran)
        self.assertEqual(ran.last, "cannot verify: the folder you are in is gone, so release names nothing; give an"
                         " absolute path")
        ran = run_main(["verify", "--rebuilt", self.rebuilt, self.release], env={"TMPDIR": "tmp"})
        self.assertEqual(ran.status, 2, ran)
        self.assertEqual(ran.last, "cannot verify: TMPDIR is tmp, a name relative to the folder you are in, which is"
                         " gone; give TMPDIR as an absolute path")
        # Every name absolute, the folder left is no matter.
        ran = run_main(["verify", "--rebuilt", self.rebuilt, self.release], env={"TMPDIR": self.tmp})
        self.assertEqual(ran.status, 0, ran)
        self.assertRegex(ran.last, "^verified: 3 of 3 ")
        self.assertLeftNothing()

    def test_rebuilt_must_be_a_rebuild(self):
        copy = self.path("copy")
        shutil.copytree(self.release, copy, symlinks=True)
        modified = make_release(self.path("modified"), record_text(self.commit, tree="modified (uncommitted changes)",
                                                                     path="/opt"))
        extra = self.path("extra")
        shutil.copytree(self.rebuilt, extra)
        with open(os.path.join(extra, "extra.txt"), "wb") as file:
            file.write(b"x\n")
        other = make_release(self.path("other"), record_text("0" * 40, path="/opt"))
        own = "holds the release's own record, byte for byte: a copy of the release, not a rebuild of it"
        cases = [
            ("the release itself", self.release, own),
            ("a copy of the release", copy, own),
            ("a rebuild of a modified tree", modified, "was built from a tree with uncommitted changes"),
            ("a file its record does not list", extra, "holds extra.txt, which its record does not list"),
            ("another commit's", other, f"is a rebuild of commit 0{{40}}, not of {self.commit}"),
        ]
        for what, folder, words in cases:
            with self.subTest(what):
                ran = self.main("verify", "--rebuilt", folder, self.release)
                self.assertEqual(ran.status, 2, ran)
                self.assertRegex(ran.last, "^cannot verify: " + re.escape(folder) + " " + words)
                self.assertLeftNothing()

    def test_one_line_whatever_a_name_holds(self):
        newline = self.path("r\nx")
        os.mkdir(newline)
        cases = [
            (["verify", "--a\nb", self.release], 2, "^cannot verify: unknown option \\$'--a\\\\nb'$"),
            (["verify", "--rebuilt", newline, self.release], 2, "^cannot verify: the rebuild in \\$'.*r\\\\nx' made 0"
                                                                " records, not one$"),
            (["verify", "--rebuilt", self.rebuilt, self.release, "a\nb"], 2,
             "^cannot verify: one release folder is checked at a time, not 2$"),
        ]
        for argv, status, verdict in cases:
            with self.subTest(argv[1]):
                ran = self.main(*argv)
                self.assertEqual(ran.status, status, ran)
                self.assertRegex(ran.last, verdict)
                self.assertEqual(len([line for line in ran.lines if line.startswith("cannot verify")]), 1, ran)
        ran = self.main("requirements", "")
        self.assertEqual((ran.status, ran.err_lines[0].split(";")[0]), (2, "tessera-release: no tool is listed for ''"))

    def test_options_given_twice_and_usage_lines(self):
        ran = self.main("verify", "--key", "a", "--key", "b", self.release)
        self.assertEqual((ran.status, ran.last), (2, "cannot verify: --key is given twice"))
        ran = self.main("build", "--sign", "a", "--sign", "b", "rel")
        self.assertEqual((ran.status, ran.err_lines[0]), (2, "tessera-release: --sign is given twice"))
        for command, operands in (("verify", " RELEASE_DIR"), ("apt", " OUT RELEASE_DIR ..."),
                                  ("rpm", " OUT RELEASE_DIR ..."), ("pacman", " OUT RELEASE_DIR ..."),
                                  ("scoop", " OUT RELEASE_DIR"), ("build", " [OUT]")):
            with self.subTest(command):
                ran = self.main(command, "--help")
                usage = " ".join(ran.out.split("\n\n")[0].split())
                self.assertTrue(usage.endswith(operands), usage)

    def test_every_option_and_flag_given_twice(self):
        # Every option of every command, a flag as an option with a value:
        # the second one refused before anything runs.
        from tessera_release import cli
        commands = cli._parser()._subparsers._group_actions[0].choices
        given = {}
        for command, parser in commands.items():
            for action in parser._actions:
                for option in action.option_strings:
                    if option.startswith("--") and option != "--help":
                        given.setdefault(command, []).append((option, action.nargs == 0))
        self.assertLessEqual({("build", ("--untagged", True)), ("build", ("--allow-modified", True)),
                              ("build", ("--sign", False)), ("verify", ("--key", False)),
                              *((name, ("--new-keyring", True)) for name in ("apt", "rpm", "pacman"))},
                             {(command, option) for command, options in given.items() for option in options})
        for command, options in given.items():
            for option, flag in options:
                with self.subTest(f"{command} {option}"):
                    once = [option] if flag else [option, "1"]
                    ran = self.main(command, *once, *once, self.path("out"), self.release)
                    self.assertEqual((ran.status, ran.err_lines[:1]), (2, [f"tessera-release: {option} is given twice"]),
                                     ran)
        self.assertLeftNothing()

    def test_no_command_and_a_temporary_folder_refused(self):
        ran = self.main()
        self.assertEqual((ran.status, ran.err_lines[0]), (2, "tessera-release: no command given"))
        ran = self.main("verify", "--rebuilt", self.rebuilt, self.release, env={"TMPDIR": self.path("none")})
        self.assertEqual((ran.status, ran.last), (2, f"cannot verify: TMPDIR is {self.path('none')}, not a folder this"
                                                     " user can write in"))

    def test_a_table_of_packaging_broken(self):
        """A copy whose packaging/ lacks a table, or a row of one, the
        program reads as it starts: one line, status 1, whatever the
        command."""
        for case, table, edit, line in (
            ("a repository's keyring package", "keyrings.txt", lambda text: re.sub(r"(?m)^apt .*\n", "", text),
             "packaging/keyrings.txt has no row for apt"),
            ("the keyrings", "keyrings.txt", None, "cannot write or read {path}: No such file or directory"),
            ("the tools", "tools.txt", None, "cannot write or read {path}: No such file or directory"),
        ):
            with self.subTest(case):
                program = program_copy(self.path(case.replace(" ", "-")))
                path = os.path.join(os.path.dirname(os.path.dirname(program)), "packaging", table)
                with open(path, encoding="utf-8") as file:
                    text = file.read()
                os.remove(path)
                if edit:
                    with open(path, "w", encoding="utf-8") as file:
                        file.write(edit(text))
                for argv in (["plan"], ["apt", "--help"]):
                    done = subprocess.run([program, *argv], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                          env=environment({"TMPDIR": self.tmp}), check=False)
                    self.assertEqual((done.returncode, done.stdout, done.stderr),
                                     (1, "", f"tessera-release: {line.format(path=path)}\n"), argv)
        self.assertLeftNothing()

    def test_a_tool_that_fails_named_with_its_last_words(self):
        from tessera_release import processes
        with self.assertRaises(Failure) as failed:
            processes.run(["sh", "-c", "echo first >&2; echo 'its last words' >&2; echo >&2; exit 3"],
                          capture_output=True, check=True)
        self.assertEqual(str(failed.exception), "sh failed (status 3): its last words")

    def test_a_field_with_a_trailing_space(self):
        with open(os.path.join(self.release, "tessera-1.0.0.0.buildinfo"), "r+", encoding="utf-8") as file:
            text = file.read().replace("Tree: clean\n", "Tree: clean \n")
            file.seek(0)
            file.write(text)
        ran = self.main("verify", "--rebuilt", self.rebuilt, self.release)
        self.assertEqual(ran.status, 0, ran)


@needs("strace")
class InterruptTest(Releases):
    """The signal sent by strace as the program enters the system call a
    case names, the first time it does."""

    def interrupted(self, call, *argv, env=None):
        return subprocess.run(["strace", "-qq", "-o", "/dev/null", "-e", f"trace={call}", "-e",
                               f"inject={call}:signal=INT:when=1", PROGRAM, *argv], cwd=self.top,
                              env=environment(dict(env or {}, TMPDIR=self.tmp)), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True)

    def test_at_the_start(self):
        # The moments before the program's own handlers, each by the system
        # call that marks it: the shell looking for Python (its trap says
        # it); Python opening the script, as it starts, and reading the
        # module that names the program, with the signals blocked until
        # the handlers are in place; the modules read after that.
        here = os.path.join(REPOSITORY, "release", "tessera_release")
        interrupted = (130, "tessera-release: interrupted\n")
        # (The script's first opening is the shell's, reading it.)
        for moment, calls, path, when, signal, ended in (
                ("the shell", "faccessat,faccessat2", None, 1, "INT", interrupted),
                ("the shell, TERM", "faccessat,faccessat2", None, 1, "TERM", interrupted),
                ("Python opening the script", "openat", PROGRAM, 2, "INT", interrupted),
                ("Python opening the script, TERM", "openat", PROGRAM, 2, "TERM", interrupted),
                ("reading facts", "openat", os.path.join(here, "facts.py"), 1, "INT", interrupted),
                ("reading facts, HUP", "openat", os.path.join(here, "facts.py"), 1, "HUP", interrupted),
                ("reading processes", "openat", os.path.join(here, "processes.py"), 1, "INT", interrupted),
                ("reading processes, HUP", "openat", os.path.join(here, "processes.py"), 1, "HUP", interrupted)):
            with self.subTest(moment):
                only = ["-P", path] if path else []
                done = subprocess.run(["strace", "-qq", "-f", "-o", "/dev/null", *only, "-e", f"trace={calls}", "-e",
                                       f"inject={calls}:signal={signal}:when={when}", PROGRAM, "plan"], cwd=self.top,
                                      env=environment({"TMPDIR": self.tmp}), stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True)
                self.assertEqual((done.returncode, done.stderr), ended)
                self.assertEqual(done.stdout, "")

    def test_while_a_failure_is_said(self):
        done = self.interrupted("write", "build", "rel", env={"SOURCE_DATE_EPOCH": "x"})
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stderr, "tessera-release: SOURCE_DATE_EPOCH is x, not a number of seconds\n")
        self.assertLeftNothing()

    def test_at_the_verdict(self):
        done = self.interrupted("unlink,unlinkat,rmdir", "verify", "--rebuilt", self.rebuilt, self.release)
        self.assertNotIn("Traceback", done.stderr)
        self.assertRegex(done.stdout.splitlines()[-1], "^verified: 3 of 3 ")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertLeftNothing()

    def test_in_a_failed_builds_clean_up(self):
        self.requires("release")
        os.mkdir(self.path("home"))
        done = self.interrupted("unlink,unlinkat,rmdir", "build", "rel", env=another_users(self.path("home")))
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertRegex(done.stderr.splitlines()[-1], "^tessera-release: git refuses to read ")
        self.assertEqual(sorted(os.listdir(self.top)), ["home", "rebuilt", "release", "tmp"])
        self.assertLeftNothing()
