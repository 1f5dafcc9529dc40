"""What tessera-release requirements prints: the steps a fresh machine
runs, in the order it must run them. No build, no network."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "release"))
sys.dont_write_bytecode = True

from tessera_release import requirements  # noqa: E402


class InstallSteps(unittest.TestCase):
    def test_architectures_first_then_the_lists_then_the_packages(self):
        cases = [
            ("plain packages", ["g++", "cmake"], "amd64", [],
             "apt-get update && apt-get install cmake g++"),
            ("a library of an architecture dpkg lacks", ["libc6:arm64", "cmake"], "amd64", [],
             "dpkg --add-architecture arm64 && apt-get update && apt-get install cmake libc6:arm64"),
            ("an architecture dpkg knows already", ["libc6:arm64", "cmake"], "amd64", ["arm64"],
             "apt-get update && apt-get install cmake libc6:arm64"),
            ("the machine's own architecture named", ["libc6:amd64"], "amd64", [],
             "apt-get update && apt-get install libc6:amd64"),
            ("two architectures, one known", ["wine32:i386", "libc6:arm64", "libstdc++6:arm64"], "amd64", ["i386"],
             "dpkg --add-architecture arm64 && apt-get update && apt-get install libc6:arm64 libstdc++6:arm64"
             " wine32:i386"),
            ("two architectures dpkg lacks", ["wine32:i386", "libc6:arm64"], "amd64", [],
             "dpkg --add-architecture arm64 && dpkg --add-architecture i386 && apt-get update"
             " && apt-get install libc6:arm64 wine32:i386"),
            ("no dpkg to ask", ["libc6:arm64"], None, [],
             "dpkg --add-architecture arm64 && apt-get update && apt-get install libc6:arm64"),
        ]
        for what, packages, native, foreign, expected in cases:
            with self.subTest(what):
                self.assertEqual(requirements.install_steps(packages, native, foreign), expected)


class Missing(unittest.TestCase):
    def test_a_machine_without_the_tools_is_told_every_package_in_one_line(self):
        # A PATH of one folder holding only a dpkg that knows no foreign
        # architecture: every other command is missing.
        folder = tempfile.mkdtemp()
        self.addCleanup(lambda: (os.remove(os.path.join(folder, "dpkg")), os.rmdir(folder)))
        with open(os.path.join(folder, "dpkg"), "w") as file:
            file.write('#!/bin/sh\n[ "$1" = --print-architecture ] && echo amd64\nexit 0\n')
        os.chmod(os.path.join(folder, "dpkg"), 0o755)
        saved = os.environ["PATH"]
        os.environ["PATH"] = folder
        self.addCleanup(os.environ.__setitem__, "PATH", saved)
        line = requirements.missing(("release", "openpgp"))
        self.assertNotIn("\n", line)
        steps = line.removeprefix("missing: ").split("; ")[0].split(" && ")
        self.assertEqual(steps[-2], "apt-get update")
        installed = steps[-1].removeprefix("apt-get install ").split()
        for use in ("release", "openpgp"):
            for command, package in requirements.tools_for(use):
                if not command.startswith("/"):
                    self.assertIn(package, installed, command)
        for step in steps[:-2]:
            self.assertRegex(step, r"^dpkg --add-architecture [a-z0-9]+$")


if __name__ == "__main__":
    unittest.main()
