"""What the apt and dnf repositories share: their arguments, the key,
OUT, and each release's packages taken into a pool by the names and
hashes of its SHA256SUMS."""

import contextlib
import datetime
import os
import re
import shutil
import tempfile
import time

from . import processes, requirements
from .entries import NotPlain, read_bytes, read_text, sha256_of
from .facts import KEYRING_PACKAGES, PROGRAM, Failure, Usage
from .openpgp import BadSignature, Keys, SigningKey, day
from .names import quoted
from .outdir import Out, from_caller
from .output import note
from .publishing import Release, add_key_argument, check_out, check_owner, holds_signing_key, trusted, version_key
from .sums import Sums


def add_arguments(parser):
    parser.add_argument("--sign", metavar="KEYID", help="the OpenPGP key that signs the repository (needed)")
    add_key_argument(parser)
    parser.add_argument("--new-keyring", action="store_true",
                        help="publish the key's keyring though users must fetch it again: another key's than the"
                             " published one's, or one whose signing part the published one lacks")
    parser.add_argument("out", metavar="OUT", nargs="?", help="the repository's folder")
    parser.add_argument("releases", metavar="RELEASE_DIR", nargs="*", help="release folders made by build")


def ours_by(marker_file, marker_line, tree):
    """The rule for a repository the tool made: MARKER_FILE holds
    MARKER_LINE, and nothing in it, at any depth, but folders and plain
    files whose paths match TREE."""
    def ours(path):
        try:
            lines = read_text(os.path.join(path, marker_file), marker_file).decode("utf-8", "replace").splitlines()
        except NotPlain:
            return None
        if marker_line not in lines:
            return None
        found = []

        def unreadable(error):
            raise error

        try:
            walked = list(os.walk(path, onerror=unreadable))
        except OSError:
            return None
        for top, folders, files in walked:
            for name in folders + files:
                full = os.path.join(top, name)
                relative = os.path.relpath(full, path)
                plain = os.path.isfile(full) or os.path.isdir(full)
                if os.path.islink(full) or not plain or not re.fullmatch(tree, relative):
                    return None
                found.append(relative)
        return found
    return ours


class Repository:
    """USE: apt, rpm or pacman; PACKAGES: the pattern of its packages'
    names; HOLDS(path): what a package holds, as (name, version, the file
    name they make)."""

    def __init__(self, arguments, use, packages, ours, holds):
        if not arguments.sign:
            raise Usage("--sign KEYID is needed: the repository is taken only signed")
        if arguments.out is None or not arguments.releases:
            raise Usage("an OUT and at least one RELEASE_DIR are needed")
        if arguments.key == "":
            raise Usage("--key needs a file")
        for name, given in (("OUT", [arguments.out]), ("RELEASE_DIR", arguments.releases)):
            if "" in given:
                raise Usage(f"{name} is an empty name")
        self.use, self.packages, self.holds = use, packages, holds
        self.keyid, self.key_option = arguments.sign, arguments.key
        self.new_keyring = arguments.new_keyring
        self.out = Out(arguments.out, use, ours, "")
        self.out.not_ours = (f"{self.out.path} is not empty and not a repository made by {PROGRAM} {use} (or holds files it"
                             " does not make); name a new or empty folder")
        # A folder given twice is one release.
        self.releases = list(dict.fromkeys(os.path.realpath(from_caller(release)) for release in arguments.releases))
        self.work = None
        self.epoch_of = {}
        # The package that brings users the keyring, where there is one.
        self.keyring_package = None

    def start(self):
        missing = requirements.missing((self.use, "openpgp"))
        if missing:
            raise Failure(missing)
        self.key = SigningKey(self.keyid)
        check_out(self.out.path, self.releases)
        self.out.check()
        if os.path.isdir(self.out.path):
            check_owner([self.out.path] + [os.path.join(self.out.path, name) for name in self.out.previous], self.use)
        with processes.uninterrupted():
            self.work = tempfile.mkdtemp(dir=processes.temporary_root())
        self.pool = os.path.join(self.work, "pool")
        os.mkdir(self.pool)
        # The tools' own temporary files (dpkg-deb's, which TERM leaves
        # behind) go with the work folder.
        os.mkdir(os.path.join(self.work, "tmp"))
        os.environ["TMPDIR"] = os.path.join(self.work, "tmp")
        self.trusted, self.whose = trusted(self.key_option, os.path.join(self.work, "trusted"))
        self.keys = self.published_keys = self.key.public(os.path.join(self.work, "keys"))

    def signed(self, signature, data, what, where):
        """A signature of what OUT holds by the key it was published with, or
        the refusal naming WHERE."""
        try:
            return self.published_keys.check(signature, data, what)
        except BadSignature as error:
            raise Failure(f"{where}: {error}") from None

    def keyring(self, name, data):
        """What OUT's published keyring NAME is to hold (see _keyring), once
        the trusted keys are known to hold the key and its part that signs."""
        data = self._keyring(name, data)
        holds_signing_key(self.trusted, self.whose, self.key)
        return data

    def _keyring(self, name, data):
        """What OUT's published keyring NAME is to hold: DATA, this key's
        keyring, refreshed whatever changed in the key's public part, and
        said. The part that signs is one the published keyring holds, which
        is what users hold, so that a subkey added reaches them before it
        signs; another key, or a part they lack, needs --new-keyring, since
        users must fetch the keyring again."""
        if name not in self.out.previous:
            return data
        try:
            published = read_bytes(os.path.join(self.out.path, name), name)
        except NotPlain as error:
            raise Failure(f"{quoted(self.out.path)}: {error}") from None
        held = Keys(published, os.path.join(self.work, "published"), f"{self.out.path}'s {name}")
        old = held.fingerprints[0]
        if old != self.key.fingerprint:
            if not self.new_keyring:
                raise Failure(f"{quoted(self.out.path)}: its {name} holds the key {old}, not {self.key.fingerprint}, which"
                              " signs now: give --new-keyring to publish the new key, which users must fetch again")
            # What was published stays, checked against the key it was
            # published with, which users must still be able to trust.
            if old not in self.trusted.fingerprints:
                raise Failure(f"{quoted(self.out.path)}: its {name} holds the key {old}, which"
                              f" {self.whose.removeprefix('a key in ')} does not hold, so what it signed cannot be"
                              " kept")
            self.published_keys, self.published_keyring = held, published
            note(f"{name} holds the key {self.key.fingerprint} now, instead of {old}: users must fetch it again"
                 " and check it against KEYS")
            return data
        if not self.key.prefer(held.parts):
            if not self.new_keyring:
                raise Failure(f"{quoted(self.out.path)}: the key's signing part {self.key.part} is not in the published"
                              f" {name}, which is what users hold: they must first receive the new keyring; give"
                              " --new-keyring to publish it, and tell existing users to fetch it again")
            note(f"{name} is the key's new keyring, signed with {self.key.part}, which the published one lacks:"
                 " users who hold that one must fetch it again")
            return data
        if published != data:
            note(f"{name} refreshed: {'; '.join(_changes(held, self.keys))}; {self._until(held)}")
        return data

    def _until(self, held):
        """What users holding HELD, the published keyring, get, and until
        when."""
        part, primary = held.parts[self.key.part], held.parts[self.key.fingerprint]
        expiries = [one["expires"] for one in (part, primary) if one["expires"]]
        said = f"{self.key.part}, which the published one holds, signs"
        if self.keyring_package:
            said += f": users get the new one with their next upgrade, in {self.keyring_package}"
            if expiries:
                said += f", which must come before {day(min(expiries))}, when the one they hold expires"
        elif expiries:
            said += (f": users who hold that one keep upgrading until {day(min(expiries))}, when it expires there, and"
                     " must fetch the new one before then")
        else:
            said += ": users who hold that one keep upgrading"
        newer = self.key.newest
        if newer != self.key.part:
            said += f"; {newer} signs once {self.key.part} no longer can (expired, revoked, or its secret removed)"
        return said

    def take(self, path, name, digest, where):
        """PATH, a plain file of that hash, into the pool under NAME; a name
        taken twice must be the same bytes."""
        if not re.fullmatch(self.packages, name):
            raise Failure(f"{quoted(where)}: {name} is not a name of tessera's packages")
        try:
            actual = sha256_of(path)
        except NotPlain:
            raise Failure(f"{quoted(where)}: {name} is not a plain file") from None
        if actual != digest.lower():
            raise Failure(f"{quoted(where)}: {name} is not the file its hash says")
        target = os.path.join(self.pool, name)
        if os.path.exists(target):
            if sha256_of(target) != actual:
                raise Failure(f"{quoted(where)}: {name} differs from the package of that name already in the repository")
        else:
            shutil.copyfile(path, target)

    def take_published(self, relative, digest):
        self.take(os.path.join(self.out.path, relative), os.path.basename(relative), digest, self.out.path)

    def take_releases(self, published_epoch, say):
        """Each release's packages, under the rule of what is published; the
        repository's time is the newest of theirs and PUBLISHED_EPOCH."""
        self.epoch = published_epoch
        for path in self.releases:
            release = Release(path, self.trusted, self.whose)
            if "(" in release.verdict:
                say(f"{PROGRAM}: {path}: SHA256SUMS {release.verdict}")
            # A time after the clock would make the repository not valid yet.
            if release.epoch > time.time():
                raise Failure(f"{quoted(path)}'s record dates it after the current time")
            self.epoch = max(self.epoch, release.epoch)
            found = 0
            for name, digest in Sums(release.sums).listed.items():
                if not re.fullmatch(self.packages, name):
                    continue
                self.take(os.path.join(path, name), name, digest, path)
                release.check_package(name, self.holds(os.path.join(self.pool, name)))
                self.epoch_of[name] = release.epoch
                found += 1
            if not found:
                raise Failure(f"{quoted(path)} lists no package for {self.use} in SHA256SUMS")

    def publish(self, staging):
        for top, folders, files in os.walk(staging):
            for name in folders:
                os.chmod(os.path.join(top, name), 0o755)
            for name in files:
                os.chmod(os.path.join(top, name), 0o644)
        self.out.publish()

    @contextlib.contextmanager
    def writing(self):
        """OUT replaced whole by what the block stages, or, after any failure
        or interrupt, as it was; the work folder removed either way."""
        try:
            yield
        except BaseException as error:
            # The clean-up is whole: a second interrupt neither leaves the
            # work folder nor takes the place of the failure.
            processes.hold_signals()
            staging = self.out.staging
            self.out.abandon()
            if isinstance(error, NotPlain):
                raise Failure(f"{quoted(self.out.path)}: {error}") from None
            if isinstance(error, OSError):
                where = str(error.filename2 or error.filename or "")
                # The new repository is written beside OUT and is gone now:
                # OUT is what the user named.
                if not where or (staging and (where + "/").startswith(staging.rstrip("/") + "/")):
                    where = self.out.path
                raise Failure(f"cannot write {quoted(where)}: {error.strerror or error}") from None
            raise
        finally:
            if self.work:
                shutil.rmtree(self.work, ignore_errors=True)


def keyring_package(use):
    """The name of the package that brings users the key of USE's
    repository, its row of packaging/keyrings.txt: the name tessera's own
    packages recommend."""
    with open(KEYRING_PACKAGES, encoding="utf-8") as file:
        for line in file:
            fields = line.split()
            if not line.startswith("#") and len(fields) == 2 and fields[0] == use:
                return fields[1]
    raise Failure(f"packaging/keyrings.txt has no row for {use}")


def keyring_version(keyring):
    """(the time of the newest signature in KEYRING, the version of the
    keyring's package made from it): the same key gives the same package,
    a changed one (a new expiry or subkey is a new signature) a later
    version."""
    packets = processes.run(["gpg", "--batch", "--list-packets"], input=keyring, capture_output=True,
                            check=False).stdout.decode("utf-8", "replace")
    epoch = max(int(created) for created in re.findall(r"created (\d+), md5len", packets))
    return epoch, datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y.%m.%d.%H%M%S")


def pool_order(names):
    """Names in version order, as sort -V gives them."""
    return sorted(names, key=version_key)


def _expiry(part):
    return day(part["expires"]) if part["expires"] else "never"


def _changes(held, now):
    """What changed from HELD, the published keyring, to NOW, the key's:
    parts added, revoked or removed, expiries moved."""
    said = []
    for fingerprint, part in now.parts.items():
        what = "the key" if part["row"] == "pub" else f"subkey {fingerprint}"
        old = held.parts.get(fingerprint)
        if old is None:
            said.append(f"{what} added ({part['uses'] or 'no use'}, expires: {_expiry(part)})")
        elif "r" in part["validity"] and "r" not in old["validity"]:
            said.append(f"{what} revoked")
        elif part["expires"] != old["expires"]:
            said.append(f"{what}'s expiry moved from {_expiry(old)} to {_expiry(part)}")
        elif part["uses"] != old["uses"]:
            said.append(f"{what}'s uses changed from {old['uses'] or 'none'} to {part['uses'] or 'none'}")
    said += [f"subkey {fingerprint} removed" for fingerprint in held.parts if fingerprint not in now.parts]
    return said or ["its signatures changed"]
