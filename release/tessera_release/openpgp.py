"""Every use of OpenPGP: the signing key and its time, signing, a public
key in a GnuPG home of its own, and the check of a signature by it."""

import os
import re
import tempfile
import time

from . import processes
from .facts import Failure


def _gpg(*arguments, **options):
    return processes.run(["gpg", "--batch", *arguments], capture_output=True, check=False, **options)


class SigningKey:
    """The one secret key KEYID names in the caller's GnuPG home (GNUPGHOME
    honoured): its fingerprint, and created, the time of the newest of its
    parts that can sign (neither expired nor revoked, with its secret
    here), which is the one gpg signs with."""

    def __init__(self, keyid):
        self.keyid = keyid
        home = os.environ.get("GNUPGHOME") or os.path.join(os.path.expanduser("~"), ".gnupg")
        listing = _gpg("--with-colons", "--list-secret-keys", "--", keyid, text=True, errors="replace")
        if listing.returncode != 0:
            raise Failure(f"no secret key {keyid} in {home} to sign with (gpg --list-secret-keys)")
        rows = [line.split(":") for line in listing.stdout.splitlines()]
        if sum(row[0] == "sec" for row in rows) != 1:
            raise Failure(f"{keyid} names more than one secret key; give its fingerprint")
        self.fingerprint = next(row[9] for row in rows if row[0] == "fpr")
        self.created = max((int(row[5]) for row in rows
                            if row[0] in ("sec", "ssb") and "s" in row[11] and not set("er") & set(row[1])
                            and row[14] != "#"), default=0)
        if self.created == 0:
            raise Failure(f"{keyid} has no part that can sign here: it certifies or encrypts only, is expired or revoked,"
                          " or its secret is elsewhere")

    def signed(self, signature, data, work):
        """Whether SIGNATURE is a good signature by this key of DATA (bytes;
        None for a clear-signed SIGNATURE); gpg reads copies in WORK."""
        paths = []
        for content in (signature, data):
            if content is not None:
                fd, path = tempfile.mkstemp(dir=work)
                with os.fdopen(fd, "wb") as file:
                    file.write(content)
                paths.append(path)
        done = _gpg("--status-fd", "1", "--verify", "--", *paths, text=True, errors="replace")
        for path in paths:
            os.remove(path)
        return any(re.fullmatch(rf"\[GNUPG:\] VALIDSIG .* {self.fingerprint}", line) for line in done.stdout.splitlines())

    def export(self, *options):
        return _gpg("--export", *options, self.fingerprint).stdout

    def signing_time(self, epoch, what, say):
        """gpg's --faked-system-time for signing WHAT at EPOCH, so that the
        same releases sign alike; now where the key is newer than EPOCH,
        since gpg refuses to sign before a key existed."""
        if self.created <= epoch:
            return f"{epoch}!"
        say(f"the key {self.fingerprint} is newer than the release's time, so {what} is signed at the current time")
        return str(int(time.time()))

    def sign(self, epoch, path, output, options, say):
        at = self.signing_time(epoch, os.path.basename(output), say)
        done = _gpg("--yes", "--faked-system-time", at, "--local-user", self.fingerprint, *options,
                    "--output", output, "--", path, text=True, errors="replace")
        if done.returncode != 0:
            said = [line for line in done.stderr.splitlines() if "faked system time" not in line]
            raise Failure(f"gpg could not sign {os.path.basename(path)} with {self.keyid}: {said[-1] if said else ''}")


class PublicKey:
    """FILE, one public key, binary or armoured, as HOME/key.gpg in HOME, a
    new GnuPG home, so that no keyring of the user's counts."""

    def __init__(self, data, home, label):
        full = Failure(f"the key cannot be copied into {home}: is {os.environ.get('TMPDIR') or '/tmp'} full?", 2)
        self.home = home
        self.keyring = os.path.join(home, "key.gpg")
        try:
            os.mkdir(home, 0o700)
            if b"-----BEGIN PGP PUBLIC KEY BLOCK-----" in data:
                done = _gpg("--homedir", home, "--dearmor", input=data)
                data = done.stdout if done.returncode == 0 else b""
            with open(self.keyring, "xb") as file:
                file.write(data)
        except OSError:
            raise full from None
        listing = _gpg("--homedir", home, "--with-colons", "--show-keys", self.keyring, text=True, errors="replace")
        if "No space left on device" in listing.stderr:
            raise full
        rows = [line.split(":")[0] for line in listing.stdout.splitlines()]
        if not data or rows.count("pub") != 1 or "sec" in rows:
            raise Failure(f"{label} is not one OpenPGP public key", 2)

    def signed(self, signature, data):
        """The fingerprint of the key (its primary key's, whichever part
        signed) when SIGNATURE is its good signature of DATA; else None."""
        done = processes.run(["gpgv", "--homedir", self.home, "--status-fd", "1", "--keyring", self.keyring,
                               "--", signature, data], capture_output=True, text=True, errors="replace", check=False)
        good, fingerprint = False, None
        for line in done.stdout.splitlines():
            words = line.split()
            if len(words) >= 2 and words[0] == "[GNUPG:]":
                if words[1] == "GOODSIG":
                    good = True
                elif words[1] == "VALIDSIG":
                    fingerprint = words[11] if len(words) >= 12 else words[2]
        return fingerprint if good and fingerprint else None
