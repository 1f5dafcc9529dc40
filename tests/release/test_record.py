"""The record, written and read by one type: what it writes reads back as
written, a list as its lines; a field twice, in any case, or a line of
neither kind is refused; a value's trailing spaces are no part of it; and
the checks read a field of it through the same code."""

import os
import subprocess
import sys
import unittest

from release_case import REPOSITORY, Workspace

from tessera_release.record import Record, RecordError


class RecordTest(Workspace):
    def test_written_then_read(self):
        record = Record([("Format", "1.0"), ("Compilers", ["/usr/bin/g++ (g++ 12)", "/usr/bin/x (x 1)"]),
                         ("Python", "")])
        record.add("Checksums-Sha256", [])
        text = record.text()
        self.assertEqual(text, "Format: 1.0\nCompilers:\n /usr/bin/g++ (g++ 12)\n /usr/bin/x (x 1)\nPython: \n"
                         "Checksums-Sha256:\n")
        read = Record.read(text.encode(), "r")
        self.assertEqual((read["format"], read["COMPILERS"], read["python"], read.get("checksums-sha256")),
                         ("1.0", "/usr/bin/g++ (g++ 12)\n/usr/bin/x (x 1)", "", ""))
        self.assertNotIn("Tag", read)

    def test_read(self):
        cases = [
            ("CR LF", b"Tree: clean\r\nTag: v1\r\n", {"tree": "clean", "tag": "v1"}),
            ("trailing spaces", b"Tree: clean \nTag: v1.0.0.0\t\nList:\n one \n", {"tree": "clean", "tag": "v1.0.0.0",
                                                                                 "list": "one"}),
            ("a value then its list", b"Compilers: first\n second\n", {"compilers": "first\nsecond"}),
        ]
        for what, data, fields in cases:
            with self.subTest(what):
                read = Record.read(data, "r")
                self.assertEqual({field.lower(): read[field] for field, _ in read.fields}, fields)

    def test_refused(self):
        cases = [
            ("a field twice", b"Tree: clean\nTree: modified\n", "r has Tree twice"),
            ("in another case", b"Tree: clean\ntree: modified\n", "r has tree twice"),
            ("a line of neither kind", b"Tree: clean\nnot a field\n",
             'r: line 2 is neither "Field: value" nor an indented line of a list'),
            ("an indented line first", b" x\n", 'r: line 1 is neither "Field: value" nor an indented line of a list'),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                with self.assertRaises(RecordError) as refused:
                    Record.read(data, "r")
                self.assertEqual(str(refused.exception), message)

    def test_a_field_for_the_checks(self):
        path = self.path("r.buildinfo")
        with open(path, "w", encoding="utf-8") as file:
            file.write("Commit: abc \nCompilers:\n a\n b\n")

        def field(*argv):
            done = subprocess.run([sys.executable, "-B", "-m", "tessera_release.record", *argv], capture_output=True,
                                  text=True, env=dict(os.environ, PYTHONPATH=os.path.join(REPOSITORY, "release")))
            return done.returncode, done.stdout
        self.assertEqual(field(path, "Commit"), (0, "abc\n"))
        self.assertEqual(field(path, "compilers"), (0, "a\nb\n"))
        self.assertEqual(field(path, "Tag"), (1, ""))
        self.assertEqual(field(self.path("none"), "Tag")[0], 2)


if __name__ == "__main__":
    unittest.main()
