"""The packaging scripts that rewrite bytes: the .deb's Installed-Size
and the forms of an Authenticode signature, on small files the test
makes. No build, no tools."""

import base64
import gzip
import importlib.util
import io
import os
import shutil
import sys
import tarfile
import tempfile
import unittest

PACKAGING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging")
sys.dont_write_bytecode = True


def load(name):
    spec = importlib.util.spec_from_file_location(name, os.path.join(PACKAGING, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


deb_installed_size = load("deb_installed_size")
authenticode_signature = load("authenticode_signature")


def tar_gz(members):
    """A gzipped tar of (TarInfo, bytes or None) pairs, as cpack's: root's."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for info, data in members:
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mtime = 1600000000
            archive.addfile(info, io.BytesIO(data) if data is not None else None)
    return gzip.compress(buffer.getvalue(), mtime=0)


def member(name, kind=tarfile.REGTYPE, data=None, link=""):
    info = tarfile.TarInfo(name)
    info.type, info.linkname = kind, link
    info.mode = 0o755 if kind == tarfile.DIRTYPE else 0o644
    if data is not None:
        info.size = len(data)
    return info, data


def ar(members):
    out = b"!<arch>\n"
    for name, body in members:
        out += b"%-16s%-12d%-6d%-6d%-8s%-10d`\n" % (name, 1600000000, 0, 0, b"100644", len(body))
        out += body + (b"\n" if len(body) & 1 else b"")
    return out


class InstalledSize(unittest.TestCase):
    CONTROL = b"Package: tessera\nVersion: 1.0\nInstalled-Size: 999\nDescription: x\n y\n"

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def deb(self, data_members):
        self.data = tar_gz(data_members)
        self.control = tar_gz([member("./md5sums", data=b"sums\n"), member("./control", data=self.CONTROL)])
        path = os.path.join(self.folder, "t.deb")
        with open(path, "wb") as file:
            file.write(ar([(b"debian-binary", b"2.0\n"), (b"control.tar.gz", self.control),
                           (b"data.tar.gz", self.data)]))
        return path

    def control_of(self, path):
        with open(path, "rb") as file:
            members = deb_installed_size.ar_members(file.read())
        with tarfile.open(fileobj=io.BytesIO(members[1][1])) as archive:
            names = archive.getnames()
            text = archive.extractfile("./control").read()
        return members, names, text

    def test_counted_as_dpkg_gencontrol_counts_a_folder(self):
        # dpkg-gencontrol: each regular file and link in KiB rounded up, a
        # hard link's file once, every other entry (the top folder too) 1.
        cases = [
            ("a file of one byte", [member("./a", data=b"x")], 1 + 1),
            ("a file of one KiB and a byte", [member("./a", data=b"x" * 1025)], 1 + 2),
            ("a file of exactly one KiB", [member("./a", data=b"x" * 1024)], 1 + 1),
            ("an empty file", [member("./a", data=b"")], 1 + 0),
            ("folders", [member("./usr/", tarfile.DIRTYPE), member("./usr/bin/", tarfile.DIRTYPE)], 1 + 2),
            ("a link", [member("./a", data=b"x"), member("./b", tarfile.SYMTYPE, link="a")], 1 + 1 + 1),
            ("a hard link", [member("./a", data=b"x" * 2048), member("./b", tarfile.LNKTYPE, link="./a")], 1 + 2),
        ]
        for what, data_members, expected in cases:
            with self.subTest(what):
                path = self.deb(data_members)
                deb_installed_size.main(path)
                members, names, text = self.control_of(path)
                self.assertEqual(text, self.CONTROL.replace(b"999", b"%d" % expected))
                # Every other byte as it was.
                self.assertEqual(names, ["./md5sums", "./control"])
                self.assertEqual([(h[:16], b) for h, b in (members[0], members[2])],
                                 [(b"debian-binary   ", b"2.0\n"), (b"data.tar.gz     ", self.data)])

    def test_a_package_it_cannot_read_is_left_as_it_was(self):
        path = os.path.join(self.folder, "t.deb")
        for what, data in (("not an ar archive", b"not a package"),
                           ("no Installed-Size", ar([(b"debian-binary", b"2.0\n"),
                                                     (b"control.tar.gz", tar_gz([member("./control", data=b"P: t\n")])),
                                                     (b"data.tar.gz", tar_gz([]))]))):
            with self.subTest(what):
                with open(path, "wb") as file:
                    file.write(data)
                with self.assertRaises(ValueError):
                    deb_installed_size.main(path)
                with open(path, "rb") as file:
                    self.assertEqual(file.read(), data)
                self.assertEqual(os.listdir(self.folder), ["t.deb"])


def der(content):
    """A DER SEQUENCE of CONTENT, with a long-form length as a signature's."""
    return b"\x30\x82" + len(content).to_bytes(2, "big") + content


class AuthenticodeSignature(unittest.TestCase):
    DIGEST = bytes(range(32))
    OTHER = bytes(range(100, 132))
    # A DigestInfo before the SpcIndirectDataContent (none is there in a
    # real one) and one after (a time stamp's): only the file's counts.
    SIGNATURE = der(authenticode_signature.SHA256_DIGEST_INFO + OTHER + b"\x05\x00"
                    + authenticode_signature.SPC_INDIRECT_DATA + b"\x30\x03\x02\x01\x01"
                    + authenticode_signature.SHA256_DIGEST_INFO + DIGEST
                    + authenticode_signature.SHA256_DIGEST_INFO + OTHER)

    def test_every_form_osslsigncode_extracts_is_the_der_alone(self):
        # 2.5 extracts a PE file's signature as its WIN_CERTIFICATE: the
        # length, revision 0x0200, type 2, the DER, zeros to 8 bytes.
        stored = len(self.SIGNATURE) + 8
        padding = bytes(-stored % 8)
        cases = {
            "the DER alone (2.9, and any MSI's)": self.SIGNATURE,
            "a WIN_CERTIFICATE (2.5, a PE file's)": (stored + len(padding)).to_bytes(4, "little")
            + b"\x00\x02\x02\x00" + self.SIGNATURE + padding,
        }
        for what, extracted in cases.items():
            with self.subTest(what):
                self.assertEqual(authenticode_signature.der_signature(extracted), self.SIGNATURE)
                self.assertEqual(authenticode_signature.digest(authenticode_signature.der_signature(extracted)),
                                 self.DIGEST.hex())

    def test_what_is_not_one_signature_is_refused(self):
        cases = {
            "trailing bytes": self.SIGNATURE + b"\x01",
            "truncated": self.SIGNATURE[:-1],
            "not DER": b"\x04\x02ab",
        }
        for what, data in cases.items():
            with self.subTest(what):
                with self.assertRaises(ValueError):
                    authenticode_signature.der_signature(data)

    def test_a_signature_without_a_file_digest_has_none(self):
        for what, data in (("no SpcIndirectDataContent", der(authenticode_signature.SHA256_DIGEST_INFO + self.DIGEST)),
                           ("its digest cut short", der(authenticode_signature.SPC_INDIRECT_DATA
                                                        + authenticode_signature.SHA256_DIGEST_INFO + b"\x01"))):
            with self.subTest(what):
                with self.assertRaises(ValueError):
                    authenticode_signature.digest(data)

    def test_pem_holds_the_same_bytes(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        source, pem = os.path.join(folder, "s.p7s"), os.path.join(folder, "s.pem")
        with open(source, "wb") as file:
            file.write(self.SIGNATURE)
        authenticode_signature.main(["pem", source, pem])
        with open(pem, encoding="ascii") as file:
            lines = file.read().splitlines()
        self.assertEqual((lines[0], lines[-1]), ("-----BEGIN PKCS7-----", "-----END PKCS7-----"))
        self.assertTrue(all(len(line) <= 64 for line in lines))
        self.assertEqual(base64.b64decode("".join(lines[1:-1])), self.SIGNATURE)


if __name__ == "__main__":
    unittest.main()
