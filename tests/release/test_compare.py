"""The release tools' comparison and readers, on small folders the test
makes: no build, no git, no network."""

import hashlib
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "release"))
sys.dont_write_bytecode = True

from tessera_release.compare import compare_files, hints  # noqa: E402
from tessera_release.entries import NotPlain, read_text  # noqa: E402
from tessera_release.names import quoted  # noqa: E402
from tessera_release.record import RecordError, read_record  # noqa: E402
from tessera_release.sums import Sums  # noqa: E402


def sha(data):
    return hashlib.sha256(data).hexdigest()


class Folder:
    """A release folder of two artifacts, its SHA256SUMS, and the rebuild's
    hashes of the same bytes."""

    FILES = {"tessera-1.0.tar.gz": b"source", "tessera_1.0_amd64.deb": b"package"}

    def __init__(self, test):
        self.path = tempfile.mkdtemp()
        test.addCleanup(lambda: os.system(f"rm -rf '{self.path}'"))
        for name, data in self.FILES.items():
            self.write(name, data)
        self.rebuilt = {name: sha(data) for name, data in self.FILES.items()}
        self.sums = "".join(f"{sha(data)}  {name}\n" for name, data in sorted(self.FILES.items()))

    def write(self, name, data):
        with open(os.path.join(self.path, name), "wb") as file:
            file.write(data)

    def compare(self):
        present = sorted(os.listdir(self.path))
        return compare_files(self.path, present, Sums(self.sums.encode()), self.rebuilt)


class CompareTest(unittest.TestCase):
    def test_as_built_every_file_identical(self):
        result = Folder(self).compare()
        self.assertEqual(result.bad, [])
        self.assertEqual(result.identical, 2)
        self.assertEqual(result.lines, ["tessera-1.0.tar.gz: identical", "tessera_1.0_amd64.deb: identical"])

    def test_each_fault_names_its_file(self):
        # (what is done to the folder, the file named, its line)
        deb = "tessera_1.0_amd64.deb"
        cases = [
            ("a changed byte", lambda f: f.write(deb, b"packagf"), deb,
             "differs from the hash SHA256SUMS gives for it, which is the rebuild's"),
            ("an extra file", lambda f: f.write("install.sh", b"#!/bin/sh"), "install.sh",
             "not listed in SHA256SUMS, and not a file of the release"),
            ("a link to an identical copy", lambda f: (os.remove(os.path.join(f.path, deb)),
                                                       os.symlink("/etc/hostname", os.path.join(f.path, deb))),
             deb, "a symbolic link (to /etc/hostname), not a plain file; not read"),
            ("a FIFO", lambda f: (os.remove(os.path.join(f.path, deb)), os.mkfifo(os.path.join(f.path, deb))),
             deb, "a FIFO, not a plain file; not read"),
            ("a folder", lambda f: os.mkdir(os.path.join(f.path, "sub")), "sub", "a folder, not a plain file; not read"),
            ("a name with a space", lambda f: f.write(deb + " ", b"package"), deb + " ",
             "not a name a release holds (letters, digits and . _ + -, starting with a letter or digit); not read"),
            ("a name with a newline", lambda f: f.write("a\nb", b"x"), "a\nb",
             "not a name a release holds (letters, digits and . _ + -, starting with a letter or digit); not read"),
            ("a line twice", lambda f: setattr(f, "sums", f.sums + f.sums.splitlines(True)[1]), deb,
             "listed 2 times in SHA256SUMS"),
            ("a line missing", lambda f: setattr(f, "sums", f.sums.splitlines(True)[0]), deb,
             "not listed in SHA256SUMS (identical to the rebuild: its line is missing)"),
            ("a file the rebuild does not make", lambda f: f.rebuilt.pop(deb), deb,
             "listed, but the rebuild makes no such file"),
        ]
        for what, change, name, line in cases:
            with self.subTest(what):
                folder = Folder(self)
                change(folder)
                result = folder.compare()
                self.assertEqual(result.bad, [quoted(name)])
                self.assertIn(f"{quoted(name)}: {line}", result.lines)

    def test_a_fifo_is_never_opened(self):
        # Opening a FIFO for reading blocks until a writer comes: the
        # comparison would hang for ever.
        folder = Folder(self)
        os.mkfifo(os.path.join(folder.path, "extra"))
        folder.sums += f"{sha(b'')}  extra\n"
        folder.rebuilt["extra"] = sha(b"")
        self.assertIn("extra: a FIFO, not a plain file; not read", folder.compare().lines)

    def test_a_file_the_system_cannot_read(self):
        """A plain file whose bytes a read cannot give, as on a failing disk
        (here this process's memory, whose address 0 is never mapped): named
        as unreadable, never a traceback."""
        result = compare_files("/proc/self", ["mem"], Sums(f"{sha(b'')}  mem\n".encode()), {"mem": sha(b"")})
        self.assertEqual((result.bad, result.lines), (["mem"], ["mem: cannot be read"]))

    def test_absent_files_count_by_their_listed_hash(self):
        folder = Folder(self)
        os.remove(os.path.join(folder.path, "tessera-1.0.tar.gz"))
        result = folder.compare()
        self.assertEqual((result.bad, result.absent, result.matching), ([], ["tessera-1.0.tar.gz"], 2))

    def test_hints_tell_a_file_changed_from_another_commit(self):
        folder = Folder(self)
        deb = "tessera_1.0_amd64.deb"
        folder.write(deb, b"changed")
        folder.sums = folder.sums.replace(sha(b"package"), sha(b"changed"))
        result = folder.compare()
        built_by_record = dict(folder.rebuilt)
        self.assertIn("changed after the build, not the commit", hints(result, built_by_record, folder.rebuilt, False, "c")[0])
        built_by_record[deb] = sha(b"changed")
        self.assertIn("it may not be the commit", hints(result, built_by_record, folder.rebuilt, False, "c")[0])
        self.assertIn("the toolchain here differs", hints(result, built_by_record, folder.rebuilt, True, "c")[0])


class ReadersTest(unittest.TestCase):
    def test_record_fields(self):
        fields = read_record(b"Format: 1.0\r\nCompilers:\n /usr/bin/g++ (g++ 12)\n /usr/bin/x\nTag: none\n", "r")
        self.assertEqual(fields, {"format": "1.0", "compilers": "/usr/bin/g++ (g++ 12)\n/usr/bin/x", "tag": "none"})

    def test_record_refusals(self):
        for data, message in [(b"Tree: clean\ntree: modified\n", "r has tree twice"),
                              (b"Tree: clean\nno colon\n", 'r: line 2 is neither "Field: value" nor an indented line of a list'),
                              (b" indented first\n", "r: line 1 is neither")]:
            with self.subTest(data=data), self.assertRaisesRegex(RecordError, message):
                read_record(data, "r")

    def test_sums_lines(self):
        good = sha(b"x")
        sums = Sums(f"{good.upper()} *a.deb\r\n{good}  a.deb\nnot a line\n{good}  SHA256SUMS\n{good}  a b\n".encode())
        self.assertEqual((sums.listed, sums.times, sums.crlf), ({"a.deb": good}, {"a.deb": 2}, True))
        self.assertEqual(sums.faults, ['SHA256SUMS: line 3 is not "<sha256>  <file name>"',
                                       "SHA256SUMS: line 4 lists SHA256SUMS, which is not an artifact",
                                       "SHA256SUMS: line 5 names a\\ b, not a name a release holds"])

    def test_text_is_read_only_from_a_plain_file(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(lambda: os.system(f"rm -rf '{folder}'"))
        fifo, link, big = (os.path.join(folder, name) for name in ("fifo", "link", "big"))
        os.mkfifo(fifo)
        os.symlink("/dev/zero", link)
        with open(big, "wb") as file:
            file.truncate(2 << 20)
        for path, message in [(fifo, "S is a FIFO, not a plain file; not read"),
                              (link, r"S is a symbolic link \(to /dev/zero\), not a plain file; not read"),
                              (big, "S is larger than 1048576 bytes; not read")]:
            with self.subTest(path=path), self.assertRaisesRegex(NotPlain, message):
                read_text(path, "S")


if __name__ == "__main__":
    unittest.main()
