"""The rule of what apt, rpm, pacman and scoop publish, on a fabricated
release signed by a throw-away key: only a release a trusted key signed,
each package holding its name's version and the release's; never a
version older than the published one, nor OUT inside any release folder
or another user's; and the part that signs, one the published keyring
holds; KEYS lists the signing subkeys."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "release"))
sys.dont_write_bytecode = True

from release_case import gnupg_work  # noqa: E402
from tessera_release.facts import Failure  # noqa: E402
from tessera_release.keys_file import lines_for  # noqa: E402
from tessera_release.openpgp import Keys, SigningKey  # noqa: E402
from tessera_release.publishing import Release, check_out, check_owner, holds_signing_key, not_older  # noqa: E402

RECORD = "Format: 1.0\nSource: tessera\nVersion: 1.0.0.0\nSource-Date-Epoch: 1600000000\n"


def gpg(*arguments):
    done = subprocess.run(["gpg", "--batch", "--passphrase", "", *arguments], capture_output=True, check=False)
    if done.returncode != 0:
        raise AssertionError(f"gpg {' '.join(arguments)}: {done.stderr!r}")
    return done.stdout


def fingerprints(who):
    listing = gpg("--with-colons", "--list-keys", f"{who}@invalid").decode()
    return [line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:")]


@unittest.skipUnless(shutil.which("gpg") and shutil.which("gpgv"), "SKIPPED: needs gpg and gpgv (apt-get install gnupg)")
class PublishingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work, _ = gnupg_work(cls)
        # project: a primary that signs, made in 2020, and a signing
        # subkey added a month later; stranger, a key of nobody's trust.
        for who in ("project", "stranger"):
            gpg("--faked-system-time", "20200101T000000", "--quick-gen-key", f"{who} <{who}@invalid>", "ed25519",
                "sign,cert", "never")
        cls.primary = fingerprints("project")[0]
        gpg("--faked-system-time", "20200201T000000", "--quick-add-key", cls.primary, "ed25519", "sign", "never")
        cls.subkey = fingerprints("project")[-1]
        cls.project = cls.keys("project")
        cls.stranger = cls.keys("stranger")
        cls.release = os.path.join(cls.work, "release")
        os.mkdir(cls.release)
        cls.write("tessera-1.0.0.0.buildinfo", RECORD)
        cls.write("tessera.json", "{}")
        with open(os.path.join(cls.release, "tessera.json"), "rb") as file:
            cls.write("SHA256SUMS", f"{hashlib.sha256(file.read()).hexdigest()}  tessera.json\n")
        gpg("--local-user", f"{cls.primary}!", "--armor", "--detach-sign", "--output",
            os.path.join(cls.release, "SHA256SUMS.asc"), os.path.join(cls.release, "SHA256SUMS"))

    @classmethod
    def keys(cls, who, *options):
        return Keys(gpg("--export", *options, f"{who}@invalid"), os.path.join(cls.work, f"keys-{who}"), who, one=False)

    @classmethod
    def write(cls, name, text, folder=None):
        with open(os.path.join(folder or cls.release, name), "w", encoding="utf-8") as file:
            file.write(text)

    @unittest.skipUnless(shutil.which("strace"), "SKIPPED: needs strace (apt-get install strace)")
    def test_scoop_interrupted_while_writing_leaves_nothing(self):
        # The manifest of the release's version, signed; the signal sent by
        # strace as the new manifest is renamed into the bucket it made.
        release = os.path.join(self.work, "scoop release")
        shutil.copytree(self.release, release)
        self.write("tessera.json", '{"version": "1.0.0.0"}', release)
        with open(os.path.join(release, "tessera.json"), "rb") as file:
            self.write("SHA256SUMS", f"{hashlib.sha256(file.read()).hexdigest()}  tessera.json\n", release)
        os.remove(os.path.join(release, "SHA256SUMS.asc"))
        gpg("--local-user", f"{self.primary}!", "--armor", "--detach-sign", "--output",
            os.path.join(release, "SHA256SUMS.asc"), os.path.join(release, "SHA256SUMS"))
        key = os.path.join(self.work, "project.gpg")
        with open(key, "wb") as file:
            file.write(gpg("--export", "project@invalid"))
        out = os.path.join(self.work, "bucket out")
        program = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "release", "tessera-release")
        # As it makes the bucket (OUT made just before), and once the new
        # manifest is written beside its place.
        for calls, path in (("mkdir,mkdirat", os.path.join(out, "bucket")), ("chmod,fchmodat", None)):
            with self.subTest(calls):
                only = ["-P", path] if path else []
                done = subprocess.run(["strace", "-qq", "-f", "-o", "/dev/null", *only, "-e", f"trace={calls}", "-e",
                                       f"inject={calls}:signal=INT:when=1", program, "scoop", "--key", key, out,
                                       release], capture_output=True, text=True, stdin=subprocess.DEVNULL, check=False)
                self.assertEqual((done.returncode, done.stderr), (130, "tessera-release: interrupted\n"))
                self.assertFalse(os.path.lexists(out), "what it made of the bucket was left")

    def test_only_a_release_a_trusted_key_signed(self):
        self.assertEqual(Release(self.release, self.project, "the key given").verdict,
                         f"signed by {self.primary}, the key given")
        with self.assertRaises(Failure) as refused:
            Release(self.release, self.stranger, "a key in KEYS at 0123456789ab")
        self.assertIn("not a good signature of SHA256SUMS by stranger", str(refused.exception))

    def test_a_release_of_another_record(self):
        for name, record in (("another source", RECORD.replace("tessera", "other")),
                             ("no version", RECORD.replace("Version: 1.0.0.0\n", ""))):
            with self.subTest(name):
                copy = os.path.join(self.work, name)
                shutil.copytree(self.release, copy)
                self.write("tessera-1.0.0.0.buildinfo", record, copy)
                with self.assertRaises(Failure) as refused:
                    Release(copy, self.project, "the key given")
                self.assertIn("record is not of a release of tessera with its version", str(refused.exception))

    def test_each_package_holds_its_name_and_the_release_version(self):
        release = Release(self.release, self.project, "the key given")
        name = "tessera_1.0.0.0_amd64.deb"
        for case, holds, reason in (
            ("its own", ("tessera", "1.0.0.0", name), None),
            ("another version under its name", ("tessera", "1.0.1.0", "tessera_1.0.1.0_amd64.deb"),
             "another package than its name says"),
            ("another architecture under its name", ("tessera", "1.0.0.0", "tessera_1.0.0.0_arm64.deb"),
             "another package than its name says"),
            ("another version than the release's", ("tessera", "1.0.1.0", name),
             "holds tessera 1.0.1.0, not the release's tessera 1.0.0.0"),
            ("another package", ("other", "1.0.0.0", name), "holds other 1.0.0.0, not the release's tessera"),
        ):
            with self.subTest(case):
                if reason is None:
                    release.check_package(name, holds)
                    continue
                with self.assertRaises(Failure) as refused:
                    release.check_package(name, holds)
                self.assertIn(reason, str(refused.exception))

    def test_never_older_than_published(self):
        for published, given, refused in (("1.0.10.0", "1.0.9.0", True), ("1.0.9.0", "1.0.10.0", False),
                                          ("1.1.0.0", "1.0.0.0", True), ("1.0.0.0", "1.0.0.0", False),
                                          (None, "1.0.0.0", False)):
            with self.subTest(f"{published} published, {given} given"):
                if not refused:
                    not_older(published, given, "OUT")
                    continue
                with self.assertRaises(Failure) as said:
                    not_older(published, given, "OUT")
                self.assertIn(f"OUT publishes {published}, newer than {given}", str(said.exception))

    def test_never_inside_a_release(self):
        other = os.path.join(self.work, "other-release")
        shutil.copytree(self.release, other, dirs_exist_ok=True)
        for case, out, releases, reason in (
            ("a release given", self.release, [self.release], "is a release folder given, or inside one"),
            ("inside a release not given", os.path.join(other, "deep", "repo"), [self.release],
             f"is inside {other}, a release folder"),
            ("beside the releases", os.path.join(self.work, "repo"), [self.release, other], None),
        ):
            with self.subTest(case):
                if reason is None:
                    check_out(out, releases)
                    continue
                with self.assertRaises(Failure) as refused:
                    check_out(out, releases)
                self.assertIn(reason, str(refused.exception))

    @unittest.skipUnless(os.geteuid() == 0, "SKIPPED: another user's folder needs root, to give it away")
    def test_never_into_another_users_folder(self):
        theirs = tempfile.mkdtemp(dir=self.work)
        check_owner([theirs, os.path.join(theirs, "absent")], "scoop")
        os.chown(theirs, 65534, 65534)
        with self.assertRaises(Failure) as refused:
            check_owner([theirs], "scoop")
        self.assertIn("belongs to another user than you", str(refused.exception))

    def test_the_signing_key_is_trusted(self):
        key = SigningKey("project@invalid")
        holds_signing_key(self.project, "a key in KEYS at 0123456789ab", key)
        with self.assertRaises(Failure) as refused:
            holds_signing_key(self.stranger, "a key in KEYS at 0123456789ab", key)
        self.assertIn(f"KEYS at 0123456789ab does not hold {self.primary}", str(refused.exception))

    def test_keys_lists_the_signing_subkeys(self):
        """KEYS gets each signing subkey's fingerprint beside its primary's,
        since dnf names the subkey that signed."""
        lines = lines_for(SigningKey("project@invalid")).splitlines()
        self.assertEqual(lines[:2], [f"  {self.primary}", f"    signing subkey {self.subkey}"])

    def test_the_part_users_hold_signs(self):
        """The oldest usable part the published keyring holds signs; where it
        holds none, the newest, said by prefer's False."""
        for case, held, found, part in (
            ("the subkey only published", {self.subkey: self.project.parts[self.subkey]}, True, self.subkey),
            ("both published", self.project.parts, True, self.primary),
            ("none published", {}, False, self.subkey),
        ):
            with self.subTest(case):
                key = SigningKey("project@invalid")
                self.assertEqual(key.newest, self.subkey)
                self.assertEqual(key.prefer(held), found)
                self.assertEqual(key.part, part)


if __name__ == "__main__":
    unittest.main()
