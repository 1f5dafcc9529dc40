"""The signature rule every command shares, on throw-away keys whose
parts were made, signed with and expired at faked times: a signature
made while its part was valid stays good after the part expires, and
says so; one made after, or by a revoked part, or of changed data, or by
another key, is refused with its reason; keys that cannot be copied
into a full folder are refused, status 2."""

import os
import resource
import subprocess
import sys
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "release"))
sys.dont_write_bytecode = True

from release_case import gnupg_work, needs  # noqa: E402
from tessera_release.facts import Failure  # noqa: E402
from tessera_release.openpgp import BadSignature, Keys, SigningKey  # noqa: E402

DATA = b"0123  tessera\n"


@needs("gpg", "gpgv", "gpgconf")
class SignatureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work, cls.home = gnupg_work(cls)
        # aged: signing parts "old", expired at the end of 2020 (after it
        # signed in June), "late", which signed in September, after the
        # expiry its later binding gave it, and "now", valid.
        cls.aged = cls._key("aged", "20200101T000000")
        cls.old = cls._part("aged", "20200101T000000", "2021-01-01")
        cls.late = cls._part("aged", "20200101T000000", "never")
        cls.now = cls._part("aged", "20200201T000000", "never")
        cls.signatures = {
            "old": cls._sign(cls.old, "20200601T000000"),
            "late": cls._sign(cls.late, "20200901T000000"),
            "now": cls._sign(cls.now, "20200601T000000"),
        }
        cls._gpg("--faked-system-time", "20200801T000000", "--quick-set-expire", cls.aged, "2020-08-15", cls.late)
        cls.revoked = cls._key("revoked", "20200101T000000")
        cls.signatures["revoked"] = cls._sign(cls.revoked, "20200601T000000")
        # The revocation gpg made with the key, armoured behind a ":".
        with open(os.path.join(cls.home, "openpgp-revocs.d", f"{cls.revoked}.rev"), encoding="ascii") as file:
            revocation = file.read().replace(":-----BEGIN", "-----BEGIN")
        cls._gpg("--import", input_text=revocation)
        cls.other = cls._key("other", "20200101T000000")
        cls.signatures["other"] = cls._sign(cls.other, "20200601T000000")
        cls.keys = Keys(cls._export("aged"), os.path.join(cls.work, "aged"), "the key given")
        cls.all = Keys(cls._export("aged", "--armor") + b"\n" + cls._export("revoked", "--armor"),
                       os.path.join(cls.work, "all"), "the keys in KEYS", one=False)

    @classmethod
    def _gpg(cls, *arguments, input_text=None):
        done = subprocess.run(["gpg", "--batch", "--passphrase", "", *arguments], input=input_text,
                              capture_output=True, text=True, check=False)
        if done.returncode != 0:
            raise AssertionError(f"gpg {' '.join(arguments)}: {done.stderr}")
        return done.stdout

    @classmethod
    def _fingerprints(cls, who):
        listing = cls._gpg("--with-colons", "--list-keys", f"{who}@invalid")
        return [line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:")]

    @classmethod
    def _key(cls, who, at):
        cls._gpg("--faked-system-time", at, "--quick-gen-key", f"{who} <{who}@invalid>", "ed25519", "sign,cert", "never")
        return cls._fingerprints(who)[0]

    @classmethod
    def _part(cls, who, at, expires):
        cls._gpg("--faked-system-time", at, "--quick-add-key", cls._fingerprints(who)[0], "ed25519", "sign", expires)
        return cls._fingerprints(who)[-1]

    @classmethod
    def _sign(cls, part, at):
        path = os.path.join(cls.work, "data")
        with open(path, "wb") as file:
            file.write(DATA)
        done = subprocess.run(["gpg", "--batch", "--faked-system-time", at, "--local-user", f"{part}!",
                               "--detach-sign", "--output", "-", path], capture_output=True, check=False)
        if done.returncode != 0:
            raise AssertionError(f"gpg cannot sign with {part}: {done.stderr!r}")
        return done.stdout

    @classmethod
    def _export(cls, who, *options):
        return subprocess.run(["gpg", "--batch", "--export", *options, f"{who}@invalid"], capture_output=True,
                              check=True).stdout

    def test_verdicts(self):
        for name, keys, data, expected in (
            ("valid part", self.keys, DATA, f"signed by {self.aged}"),
            ("expired after the signature", self.keys, DATA,
             f"signed by {self.aged} (its signing subkey expired on 2021-01-01, after the signature)"),
            ("one of several keys", self.all, DATA, f"signed by {self.aged}"),
        ):
            signature = self.signatures["now" if name != "expired after the signature" else "old"]
            with self.subTest(name):
                self.assertEqual(keys.check(signature, data, "SHA256SUMS"), expected)

    def test_refusals(self):
        for name, keys, signature, data, reason in (
            ("signed after its part expired", self.keys, "late", DATA,
             "made on 2020-09-01, after its signing subkey expired on 2020-08-15"),
            ("a revoked key", self.all, "revoked", DATA, "whose key is revoked"),
            ("another key", self.keys, "other", DATA, "not a good signature of SHA256SUMS by the key given"),
            ("changed data", self.keys, "now", DATA + b"x", "not a good signature of SHA256SUMS by the key given"),
            ("an empty signature", self.keys, None, DATA, "not a good signature of SHA256SUMS by the key given"),
        ):
            with self.subTest(name):
                with self.assertRaises(BadSignature) as refused:
                    keys.check(self.signatures.get(signature, b""), data, "SHA256SUMS")
                self.assertIn(reason, str(refused.exception))

    def test_signing_part(self):
        """The key signs with its newest valid signing part, named with its
        !, and at the release's time where that part is older."""
        key = SigningKey("aged@invalid")
        self.assertEqual(key.part, self.now)
        self.assertEqual(key.signing_time(1600000000, "x", self.fail), "1600000000!")
        with self.assertRaises(Failure):
            Keys(b"not a key", os.path.join(self.work, "bad"), "the key given")


    def test_keys_into_a_full_folder(self):
        """Refused, status 2, as the keyring is written (a file size limit
        of 0 stands for the full disk) or as gpg reads it and finds no
        room (a stand-in gpg on PATH says so)."""
        standin = os.path.join(self.work, "full-bin")
        os.mkdir(standin)
        with open(os.path.join(standin, "gpg"), "w", encoding="utf-8") as file:
            file.write("#!/bin/sh\necho 'gpg: keyblock resource: No space left on device' >&2\nexit 2\n")
        os.chmod(os.path.join(standin, "gpg"), 0o755)
        limit, data = resource.getrlimit(resource.RLIMIT_FSIZE), self._export("aged")
        for case, environment, size in (("the keyring not written", {}, 0),
                                        ("gpg without room", {"PATH": f"{standin}:{os.environ['PATH']}"}, limit[0])):
            with self.subTest(case):
                home = os.path.join(self.work, case)
                with mock.patch.dict(os.environ, dict(environment, TMPDIR=self.work)), \
                        self.assertRaises(Failure) as refused:
                    resource.setrlimit(resource.RLIMIT_FSIZE, (size, limit[1]))
                    try:
                        Keys(data, home, "the key given")
                    finally:
                        resource.setrlimit(resource.RLIMIT_FSIZE, limit)
                self.assertEqual((str(refused.exception), refused.exception.status),
                                 (f"the key cannot be copied into {home}: is {self.work} full?", 2))

    def test_a_key_that_cannot_sign_here(self):
        """Its passphrase is one that gpg may not ask for here: refused with
        gpg's own last words, nothing written."""
        home = os.path.join(self.work, "locked")
        os.mkdir(home, 0o700)
        self.addCleanup(subprocess.run, ["gpgconf", "--homedir", home, "--kill", "all"], check=False)
        with open(os.path.join(home, "gpg.conf"), "w", encoding="utf-8") as file:
            file.write("pinentry-mode error\n")
        subprocess.run(["gpg", "--batch", "--homedir", home, "--pinentry-mode", "loopback", "--passphrase", "secret",
                        "--faked-system-time", "20200101T000000", "--quick-gen-key", "locked <locked@invalid>",
                        "ed25519", "sign", "never"], capture_output=True, check=True)
        data, signature = os.path.join(self.work, "locked data"), os.path.join(self.work, "locked data.asc")
        with open(data, "wb") as file:
            file.write(DATA)
        with mock.patch.dict(os.environ, {"GNUPGHOME": home}):
            key = SigningKey("locked@invalid")
            with self.assertRaises(Failure) as refused:
                key.sign(1600000000, data, signature, ["--armor", "--detach-sign"], self.fail)
        self.assertRegex(str(refused.exception), r"^gpg could not sign locked data with locked@invalid: gpg: .*"
                         "No pinentry$")
        self.assertEqual(refused.exception.status, 1)
        self.assertFalse(os.path.exists(signature))

    def test_signing_time_after_a_new_binding(self):
        """A key whose expiry was moved is bound anew from then on: what it
        signs for an older release is dated then, never before (apt's sqv
        refuses a signature older than the part's binding), the same time
        on every run."""
        fingerprint = self._key("moved", "20200101T000000")
        self._gpg("--faked-system-time", "20220101T000000", "--quick-set-expire", fingerprint, "5y")
        key = SigningKey("moved@invalid")
        said = []
        self.assertEqual(key.signing_time(1600000000, "InRelease", said.append), "1640995200!")
        self.assertEqual(said, [f"the key {fingerprint}'s signing part is bound as it is now since 2022-01-01, after the"
                                " release's time, so InRelease is signed at that time"])
        self.assertEqual(key.signing_time(1700000000, "InRelease", self.fail), "1700000000!")

    def test_keys_of_several_parts(self):
        """A signature by a signing subkey is named by its primary key, as
        KEYS and the record name it; a later encryption subkey does not
        move the signing time; a key that cannot sign is refused up front."""
        self._gpg("--faked-system-time", "20200101T000000", "--quick-gen-key", "sub <sub@invalid>", "ed25519", "cert",
                  "never")
        primary = self._fingerprints("sub")[0]
        self._part("sub", "20200101T000000", "never")
        self._key("enc", "20200101T000000")
        self._gpg("--quick-add-key", self._fingerprints("enc")[0], "cv25519", "encr", "never")
        self._gpg("--faked-system-time", "20200101T000000", "--quick-gen-key", "cert <cert@invalid>", "ed25519", "cert",
                  "never")
        data, signature = os.path.join(self.work, "parts-data"), os.path.join(self.work, "parts-data.asc")
        with open(data, "wb") as file:
            file.write(b"data\n")
        key = SigningKey("sub@invalid")
        key.sign(1600000000, data, signature, ["--armor", "--detach-sign"], self.fail)
        public = Keys(self._export("sub"), os.path.join(self.work, "sub"), "sub.gpg")
        with open(signature, "rb") as file:
            self.assertEqual(public.check(file.read(), b"data\n", "data"), f"signed by {primary}")
        self.assertEqual(key.fingerprint, primary)
        self.assertEqual(SigningKey("enc@invalid").signing_time(1600000000, "data", self.fail), "1600000000!")
        with self.assertRaises(Failure) as refused:
            SigningKey("cert@invalid")
        self.assertEqual(str(refused.exception), "cert@invalid has no part that can sign here: it certifies or"
                         " encrypts only, is expired or revoked, or its secret is elsewhere")


if __name__ == "__main__":
    unittest.main()
