"""Every use of OpenPGP: the signing key, its signing subkey and its time,
signing; public keys in a GnuPG home of their own, and the check of a
signature by them, read as gpgv reads it."""

import datetime
import errno
import os
import re
import tempfile
import time

from . import processes
from .facts import Failure

ARMOUR = re.compile(rb"-----BEGIN PGP PUBLIC KEY BLOCK-----.*?-----END PGP PUBLIC KEY BLOCK-----", re.DOTALL)


def _gpg(*arguments, **options):
    return processes.run(["gpg", "--batch", *arguments], capture_output=True, check=False, **options)


def day(epoch):
    return datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc).strftime("%Y-%m-%d")


def _parts(listing):
    """The key parts of a --with-colons listing, in order: each a dict of
    row (pub, sub, sec, ssb), validity, created, expires (0 for never),
    uses (its own, lower case), secret (whether its secret is here),
    fingerprint and primary (its primary key's fingerprint)."""
    parts, primary = [], None
    for line in listing.splitlines():
        row = line.split(":")
        if row[0] in ("pub", "sub", "sec", "ssb"):
            parts.append({"row": row[0], "validity": row[1], "created": int(row[5] or 0),
                          "expires": int(row[6] or 0), "uses": row[11] if len(row) > 11 else "",
                          "secret": len(row) > 14 and row[14] != "#", "fingerprint": None})
        elif row[0] == "fpr" and parts and parts[-1]["fingerprint"] is None:
            parts[-1]["fingerprint"] = row[9]
            if parts[-1]["row"] in ("pub", "sec"):
                primary = row[9]
            parts[-1]["primary"] = primary
    return parts


def _bindings(listing, primary):
    """The time of the newest self-signature that binds each part of a
    --with-colons --list-sigs LISTING of the key PRIMARY (a fingerprint),
    by fingerprint: for the primary, over its user IDs or itself (classes
    10 to 13, 1f); for a subkey, its binding (18). A new expiry replaces
    them, and a verifier such as apt's sqv takes no signature made before
    the part was bound as it now is."""
    newest, part, row_kind = {}, None, None
    for line in listing.splitlines():
        row = line.split(":")
        if row[0] in ("pub", "sub"):
            part, row_kind = None, row[0]
        elif row[0] == "fpr" and part is None and row_kind:
            part = row[9]
        elif row[0] == "sig" and part and len(row) > 10 and row[4] == primary[-16:]:
            classes = ("10", "11", "12", "13", "1f") if row_kind == "pub" else ("18",)
            if row[10][:2] in classes and row[5]:
                newest[part] = max(newest.get(part, 0), int(row[5]))
    return newest


class SigningKey:
    """The one secret key KEYID names in the caller's GnuPG home (GNUPGHOME
    honoured): its fingerprint, and its signing part, the newest of its
    parts that can sign (neither expired nor revoked, with its secret
    here), which is the one every signature is made with, unless prefer()
    picks another."""

    def __init__(self, keyid):
        self.keyid = keyid
        home = os.environ.get("GNUPGHOME") or os.path.join(os.path.expanduser("~"), ".gnupg")
        listing = _gpg("--with-colons", "--list-secret-keys", "--", keyid, text=True, errors="replace")
        if listing.returncode != 0:
            raise Failure(f"no secret key {keyid} in {home} to sign with (gpg --list-secret-keys)")
        parts = _parts(listing.stdout)
        if sum(part["row"] == "sec" for part in parts) != 1:
            raise Failure(f"{keyid} names more than one secret key; give its fingerprint")
        self.fingerprint = parts[0]["fingerprint"]
        usable = [part for part in parts if "s" in part["uses"] and not set("er") & set(part["validity"])
                  and part["secret"]]
        if not usable:
            raise Failure(f"{keyid} has no part that can sign here: it certifies or encrypts only, is expired or revoked,"
                          " or its secret is elsewhere")
        # Every subkey that signs, with its secret here or not, as KEYS lists them.
        self.signing_subkeys = [part["fingerprint"] for part in parts if part["row"] == "ssb" and "s" in part["uses"]
                                and "r" not in part["validity"]]
        self.usable = sorted(usable, key=lambda part: part["created"])
        bindings = _bindings(_gpg("--with-colons", "--list-sigs", "--", self.fingerprint, text=True,
                                  errors="replace").stdout, self.fingerprint)
        for part in self.usable:
            # Since when the part signs as the key now has it: made, its
            # binding and the primary's self-signature as they are now.
            part["bound"] = max(part["created"], bindings.get(self.fingerprint, 0), bindings.get(part["fingerprint"], 0))
        self.newest = self.usable[-1]["fingerprint"]
        self.part, self.bound = self.newest, self.usable[-1]["bound"]

    def prefer(self, held):
        """The part that signs made the oldest usable one that HELD (parts by
        fingerprint, as Keys has them: a keyring users hold) has unrevoked,
        so that a subkey added reaches users before it signs; False where
        it has none, the part left the newest."""
        known = [part for part in self.usable
                 if part["fingerprint"] in held and "r" not in held[part["fingerprint"]]["validity"]]
        if not known:
            return False
        self.part, self.bound = known[0]["fingerprint"], known[0]["bound"]
        return True

    def export(self, *options):
        return _gpg("--export", *options, self.fingerprint).stdout

    def public(self, home):
        return Keys(self.export(), home, f"the key {self.keyid}")

    def signing_time(self, epoch, what, say):
        """gpg's --faked-system-time for signing WHAT at EPOCH, so that the
        same releases sign alike; where the signing part was made or bound
        as it is now after EPOCH (a new subkey, an expiry moved), at that
        time instead: gpg refuses to sign before a key existed, and a
        verifier refuses a signature older than the part's binding."""
        if self.bound <= epoch:
            return f"{epoch}!"
        say(f"the key {self.fingerprint}'s signing part is bound as it is now since {day(self.bound)}, after the"
            f" release's time, so {what} is signed at that time")
        return f"{self.bound}!"

    def sign(self, epoch, path, output, options, say):
        at = self.signing_time(epoch, os.path.basename(output), say)
        # The part named with its !, so that gpg never picks another.
        done = _gpg("--yes", "--faked-system-time", at, "--local-user", f"{self.part}!", *options,
                    "--output", output, "--", path, text=True, errors="replace")
        if done.returncode != 0:
            if "No space left on device" in done.stderr:
                # Said as a write that failed, of the folder it was written in.
                raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC), output)
            said = [line for line in done.stderr.splitlines() if "faked system time" not in line]
            raise Failure(f"gpg could not sign {os.path.basename(path)} with {self.keyid}: {said[-1] if said else ''}")


class BadSignature(Exception):
    """A signature refused; str() says why, in words that follow "SIGNATURE:"."""


class Keys:
    """DATA, one or more public keys, binary or armoured, as HOME/keys.gpg in
    HOME, a new GnuPG home, so that no keyring of the user's counts. LABEL
    names them in messages ("the key given")."""

    def __init__(self, data, home, label, one=True):
        full = Failure(f"the key cannot be copied into {home}: is {os.environ.get('TMPDIR') or '/tmp'} full?", 2)
        self.home, self.label = home, label
        self.keyring = os.path.join(home, "keys.gpg")
        try:
            os.mkdir(home, 0o700)
            blocks = ARMOUR.findall(data)
            if blocks:
                binary = b""
                for block in blocks:
                    done = _gpg("--homedir", home, "--dearmor", input=block)
                    binary += done.stdout if done.returncode == 0 else b""
                data = binary
            with open(self.keyring, "xb") as file:
                file.write(data)
        except OSError:
            raise full from None
        listing = _gpg("--homedir", home, "--with-colons", "--show-keys", self.keyring, text=True, errors="replace")
        if "No space left on device" in listing.stderr:
            raise full
        rows = [line.split(":")[0] for line in listing.stdout.splitlines()]
        if not data or listing.returncode != 0 or "sec" in rows or (rows.count("pub") != 1 if one else not rows):
            raise Failure(f"{label} is not {'one OpenPGP public key' if one else 'a list of OpenPGP public keys'}", 2)
        self.parts = {part["fingerprint"]: part for part in _parts(listing.stdout)}
        self.fingerprints = [part["fingerprint"] for part in self.parts.values() if part["row"] == "pub"]

    def check(self, signature, data, what):
        """How the signature SIGNATURE (bytes) of DATA (bytes, or None for a
        clear-signed SIGNATURE) stands: "signed by <primary fingerprint>",
        with a note where its signing part has expired since; BadSignature
        otherwise. gpgv reads copies in HOME, never a file that could
        change into a FIFO meanwhile. A signature made while its part was
        valid stays good after the part expires, as gpgv has it; one made
        after, or by a revoked part, is refused."""
        paths = []
        for content in (signature, data):
            if content is not None:
                fd, path = tempfile.mkstemp(dir=self.home)
                with os.fdopen(fd, "wb") as file:
                    file.write(content)
                paths.append(path)
        done = processes.run(["gpgv", "--homedir", self.home, "--status-fd", "1", "--keyring", self.keyring,
                               "--", *paths], capture_output=True, text=True, errors="replace", check=False)
        for path in paths:
            os.remove(path)
        status = {}
        for line in done.stdout.splitlines():
            words = line.split()
            if len(words) >= 2 and words[0] == "[GNUPG:]":
                status.setdefault(words[1], words[2:])
        # VALIDSIG comes only with a signature that holds; gpgv has it for
        # an expired or revoked key too, and the rule below decides.
        valid = status.get("VALIDSIG", [])
        part = self.parts.get(valid[0]) if len(valid) >= 10 else None
        if part is None or not valid[2].isdigit():
            raise BadSignature(f"not a good signature of {what} by {self.label} (made by another key, or {what} or the"
                               " signature changed since)")
        made, primary = int(valid[2]), self.parts[part["primary"]]
        which = "key" if part is primary or "r" in primary["validity"] else "signing subkey"
        if "r" in part["validity"] or "r" in primary["validity"] or "REVKEYSIG" in status:
            raise BadSignature(f"a signature of {what} by {part['primary']}, whose {which} is revoked")
        expiries = [one["expires"] for one in (part, primary) if one["expires"]]
        expired = min(expiries) if expiries and min(expiries) <= time.time() else None
        if expired is None:
            return f"signed by {part['primary']}"
        if expired == primary["expires"]:
            which = "key"
        if made >= expired:
            raise BadSignature(f"a signature of {what} by {part['primary']} made on {day(made)}, after its {which}"
                               f" expired on {day(expired)}")
        return f"signed by {part['primary']} (its {which} expired on {day(expired)}, after the signature)"
