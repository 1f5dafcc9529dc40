"""The one rule for what apt, rpm, pacman and scoop publish: a release
whose SHA256SUMS a key users trust signed (one given with --key, or else
one of KEYS at HEAD), each of its packages holding the name, version and
architecture its file name says and the version its record gives; never
older than what is published; never into a folder of another user, nor
inside a release folder."""

import os
import re

from . import keys_file
from .entries import NotPlain, entries, read_bytes, read_text
from .facts import Failure
from .names import quoted
from .openpgp import BadSignature, Keys
from .outdir import from_caller
from .record import SOURCE, Record, RecordError


def add_key_argument(parser):
    parser.add_argument("--key", metavar="PUBLIC_KEY",
                        help="public OpenPGP keys: a release is published only with a good signature by one of them"
                             " (without it, by a key in KEYS)")


def trusted(key_option, home):
    """(Keys, whose): the keys of the file --key names, or else those of
    KEYS at HEAD, in HOME, a new GnuPG home; whose names them in
    messages. An empty --key is the command's usage error, refused first."""
    if key_option is not None:
        given = from_caller(key_option)
        try:
            data = read_bytes(os.path.realpath(given), "it")
        except NotPlain as error:
            raise Failure(f"cannot read the key {quoted(given)}: {error}") from None
        try:
            return Keys(data, home, given, one=False), "the key given"
        except Failure as failure:
            # Keys says a bad key as verify's "cannot verify", status 2; a
            # publishing command refuses it as any release it cannot take.
            raise Failure(str(failure)) from None
    keys, where = keys_file.at_head(home)
    if keys is None:
        raise Failure(f"{where} holds no key, so no release can be published; add the project's key, or give --key")
    return keys, f"a key in {where}"


def holds_signing_key(keys, whose, key):
    """Refused unless KEYS, the trusted keys, hold KEY (a SigningKey) with
    the part it signs with: users check the repository's keyring against
    them."""
    where = whose.removeprefix("a key in ")
    if key.fingerprint not in keys.fingerprints:
        raise Failure(f"{where} does not hold {key.fingerprint}, the key {key.keyid}: a repository is signed only by a"
                      " key users can check against it")
    if key.part not in keys.parts:
        raise Failure(f"{where} does not hold {key.part}, the part of {key.keyid} that signs: add the key as it is now"
                      " to it")


class Release:
    """A release folder whose SHA256SUMS KEYS (one of the trusted keys)
    signed: path, sums (its SHA256SUMS), verdict ("signed by ..."),
    record (its .buildinfo's fields), version and epoch (its record's)."""

    def __init__(self, path, keys, whose):
        self.path = path
        names = entries(path) if os.path.isdir(path) else []
        if "SHA256SUMS" not in names:
            raise Failure(f"{quoted(path)} is not a release folder (no SHA256SUMS)")
        # Only what the key signed reaches users; a signature that is no
        # plain file is never opened, so nothing can make this wait.
        if "SHA256SUMS.asc" not in names:
            raise Failure(f"{quoted(path)} has no SHA256SUMS.asc: only a release signed by {whose} is published")
        try:
            self.sums = read_text(os.path.join(path, "SHA256SUMS"), "SHA256SUMS")
            signature = read_text(os.path.join(path, "SHA256SUMS.asc"), "SHA256SUMS.asc")
        except NotPlain as error:
            raise Failure(f"{quoted(path)}: {error}") from None
        try:
            self.verdict = f"{keys.check(signature, self.sums, 'SHA256SUMS')}, {whose}"
        except BadSignature as error:
            raise Failure(f"{quoted(path)}: SHA256SUMS.asc: {error}") from None
        records = [name for name in names if name.endswith(".buildinfo")]
        try:
            if len(records) != 1:
                raise NotPlain("")
            self.record = Record.read(read_text(os.path.join(path, records[0]), records[0]), records[0])
        except (NotPlain, RecordError):
            raise Failure(f"{quoted(path)} holds no one .buildinfo record") from None
        self.version = self.record.get("version", "")
        if not self.record.is_tessera() or not re.fullmatch(r"[0-9][0-9A-Za-z.+~]*", self.version):
            raise Failure(f"{quoted(path)}'s record is not of a release of {SOURCE} with its version")
        epoch = self.record.get("source-date-epoch", "")
        if not re.fullmatch(r"[0-9]+", epoch):
            raise Failure(f"{quoted(path)} has no record with its Source-Date-Epoch")
        self.epoch = int(epoch)

    def check_package(self, name, holds):
        """NAME, a package of the release, whose own metadata HOLDS gives as
        (name, version, the file name they make): all three must be the
        release's, since the package managers go by what a package holds
        and users by its name."""
        package, version, file_name = holds
        if file_name != name:
            raise Failure(f"{quoted(self.path)}: {name} holds {quoted(file_name)}, another package than its name says")
        if package != SOURCE or version != self.version:
            raise Failure(f"{quoted(self.path)}: {name} holds {package} {version}, not the release's {SOURCE} {self.version}")


def version_key(version):
    """VERSION as sort -V orders it: digits as numbers."""
    return [(0, int(part), "") if part.isdigit() else (1, 0, part) for part in re.split(r"(\d+)", version)]


def not_older(published, given, where):
    """Refused where GIVEN, the newest version given, is older than
    PUBLISHED, the newest that WHERE has published: users would be taken
    back."""
    if published is not None and version_key(given) < version_key(published):
        raise Failure(f"{where} publishes {published}, newer than {given}: give the release of {published} or a later"
                      " one")


def check_out(out, releases):
    """OUT, a real path, is neither one of RELEASES nor inside one, nor
    inside any other release folder (one holding SHA256SUMS): a release
    is kept as it was signed."""
    for release in releases:
        if out == release or out.startswith(release.rstrip("/") + "/"):
            raise Failure(f"{quoted(out)} is a release folder given, or inside one; name a folder outside the releases")
    folder = out
    while True:
        if os.path.lexists(os.path.join(folder, "SHA256SUMS")) and os.path.isdir(folder):
            raise Failure(f"{quoted(out)} is inside {quoted(folder)}, a release folder (it holds SHA256SUMS); name a"
                          " folder outside every release")
        parent = os.path.dirname(folder)
        if parent == folder:
            return
        folder = parent


def check_owner(paths, use):
    """Refused where any of PATHS that exists is another user's than the
    caller's: root writing there would leave files that user cannot
    replace."""
    for path in paths:
        try:
            owner = os.lstat(path).st_uid
        except FileNotFoundError:
            continue
        if owner != os.geteuid():
            raise Failure(f"{quoted(path)} belongs to another user than you; run tessera-release {use} as its owner")
