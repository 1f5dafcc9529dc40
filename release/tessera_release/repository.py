"""What the apt and dnf repositories share: their arguments, the key,
OUT, and each release's packages taken into a pool by the names and
hashes of its SHA256SUMS."""

import contextlib
import os
import re
import shutil
import tempfile
import time

from . import processes, requirements
from .entries import NotPlain, entries, read_bytes, read_text, sha256_of
from .facts import Failure, Usage
from .openpgp import BadSignature, Keys, SigningKey
from .names import quoted
from .outdir import Out, from_caller
from .output import warn
from .record import RecordError, read_record
from .sums import Sums

ME = "tessera-release"


def add_arguments(parser):
    parser.add_argument("--sign", metavar="KEYID", help="the OpenPGP key that signs the repository (needed)")
    parser.add_argument("--new-keyring", action="store_true",
                        help="publish the key's keyring anew, where it signs with a part the published one lacks")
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
    """USE: apt or rpm; PACKAGES: the pattern of its packages' names."""

    def __init__(self, arguments, use, packages, ours):
        if not arguments.sign:
            raise Usage("--sign KEYID is needed: the repository is taken only signed")
        if arguments.out is None or not arguments.releases:
            raise Usage("an OUT and at least one RELEASE_DIR are needed")
        self.use, self.packages = use, packages
        self.keyid = arguments.sign
        self.new_keyring = arguments.new_keyring
        self.out = Out(arguments.out, use, ours, "")
        self.out.not_ours = (f"{self.out.path} is not empty and not a repository made by {ME} {use} (or holds files it"
                             " does not make); name a new or empty folder")
        self.releases = [os.path.realpath(from_caller(release)) for release in arguments.releases]
        self.work = None
        self.epoch_of = {}

    def start(self):
        missing = requirements.missing((self.use, "openpgp"))
        if missing:
            raise Failure(missing)
        self.key = SigningKey(self.keyid)
        for release in self.releases:
            if self.out.path == release or self.out.path.startswith(release.rstrip("/") + "/"):
                raise Failure(f"{quoted(self.out.path)} is a release folder given, or inside one; name a folder"
                              " outside the releases")
        self.out.check()
        # Root on another user's repository would leave files that user
        # cannot replace.
        if os.path.isdir(self.out.path):
            owners = {os.lstat(os.path.join(self.out.path, name)).st_uid for name in self.out.previous}
            owners.add(os.lstat(self.out.path).st_uid)
            if owners != {os.geteuid()}:
                raise Failure(f"{quoted(self.out.path)} holds files of another user than you; run {ME} {self.use} as"
                              " the repository's owner")
        with processes.uninterrupted():
            self.work = tempfile.mkdtemp(dir=processes.temporary_root())
        self.pool = os.path.join(self.work, "pool")
        os.mkdir(self.pool)
        # The tools' own temporary files (dpkg-deb's, which TERM leaves
        # behind) go with the work folder.
        os.mkdir(os.path.join(self.work, "tmp"))
        os.environ["TMPDIR"] = os.path.join(self.work, "tmp")
        self.keys = self.key.public(os.path.join(self.work, "keys"))

    def signed(self, signature, data, what, where):
        """A signature by the key published with, or the refusal naming WHERE."""
        try:
            return self.keys.check(signature, data, what)
        except BadSignature as error:
            raise Failure(f"{where}: {error}") from None

    def keyring(self, name, data, new_keyring):
        """What OUT's published keyring NAME must hold: the one published,
        unchanged, while it holds the part that signs now, since users hold
        it; DATA, this key's keyring, when there is none yet or
        --new-keyring says that users are to fetch it again."""
        path = os.path.join(self.out.path, name)
        if name not in self.out.previous:
            return data
        try:
            published = read_bytes(path, name)
        except NotPlain as error:
            raise Failure(f"{self.out.path}: {error}") from None
        held = Keys(published, os.path.join(self.work, "published"), f"{self.out.path}'s {name}")
        if new_keyring:
            if published != data:
                warn(f"{ME}: {name} is the key's new keyring: users who have the published one must fetch it again")
            return data
        if self.key.part not in held.parts:
            raise Failure(f"{self.out.path}: the key's signing part {self.key.part} is not in the published {name},"
                          " which is what users hold: they must first receive the new keyring; give --new-keyring to"
                          " publish it, and tell existing users to fetch it again")
        return published

    def take(self, path, name, digest, where):
        """PATH, a plain file of that hash, into the pool under NAME; a name
        taken twice must be the same bytes."""
        if not re.fullmatch(self.packages, name):
            raise Failure(f"{where}: {name} is not a name of tessera's packages")
        try:
            actual = sha256_of(path)
        except NotPlain:
            raise Failure(f"{where}: {name} is not a plain file") from None
        if actual != digest.lower():
            raise Failure(f"{where}: {name} is not the file its hash says")
        target = os.path.join(self.pool, name)
        if os.path.exists(target):
            if sha256_of(target) != actual:
                raise Failure(f"{where}: {name} differs from the package of that name already in the repository")
        else:
            shutil.copyfile(path, target)

    def take_published(self, relative, digest):
        self.take(os.path.join(self.out.path, relative), os.path.basename(relative), digest, self.out.path)

    def take_releases(self, published_epoch, say):
        """Each release's packages; the repository's time is the newest of
        theirs and PUBLISHED_EPOCH."""
        self.epoch = published_epoch
        for release in self.releases:
            if not os.path.isdir(release) or "SHA256SUMS" not in entries(release):
                raise Failure(f"{release} is not a release folder (no SHA256SUMS)")
            try:
                sums_data = read_text(os.path.join(release, "SHA256SUMS"), "SHA256SUMS")
            except NotPlain as error:
                raise Failure(f"{release}: {error}") from None
            names = entries(release)
            # Only what the key signed reaches users; a signature that is no
            # plain file is never opened, so nothing can make this wait.
            if "SHA256SUMS.asc" not in names:
                raise Failure(f"{release} has no SHA256SUMS.asc: only a release signed by {self.keyid} is published")
            try:
                signature = read_text(os.path.join(release, "SHA256SUMS.asc"), "SHA256SUMS.asc")
            except NotPlain as error:
                raise Failure(f"{release}: {error}") from None
            verdict = self.signed(signature, sums_data, "SHA256SUMS", f"{release}: SHA256SUMS.asc")
            if verdict != f"signed by {self.key.fingerprint}":
                say(f"{ME}: {release}: SHA256SUMS {verdict}")
            records = [name for name in names if name.endswith(".buildinfo")]
            try:
                if len(records) != 1:
                    raise NotPlain("")
                record = read_record(read_text(os.path.join(release, records[0]), records[0]), records[0])
            except (NotPlain, RecordError):
                raise Failure(f"{release} holds no one .buildinfo record") from None
            release_epoch = record.get("source-date-epoch", "")
            if not re.fullmatch(r"[0-9]+", release_epoch):
                raise Failure(f"{release} has no record with its Source-Date-Epoch")
            # A time after the clock would make the repository not valid yet.
            if int(release_epoch) > time.time():
                raise Failure(f"{release}'s record dates it after the current time")
            self.epoch = max(self.epoch, int(release_epoch))
            found = 0
            for name, digest in Sums(sums_data).listed.items():
                if not re.fullmatch(self.packages, name):
                    continue
                self.take(os.path.join(release, name), name, digest, release)
                self.epoch_of[name] = int(release_epoch)
                found += 1
            if not found:
                raise Failure(f"{release} lists no package for {self.use} in SHA256SUMS")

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
        except NotPlain as error:
            self.out.abandon()
            raise Failure(f"{self.out.path}: {error}") from None
        except OSError as error:
            staging = self.out.staging
            self.out.abandon()
            where = str(error.filename2 or error.filename or "")
            # The new repository is written beside OUT and is gone now: OUT
            # is what the user named.
            if not where or (staging and (where + "/").startswith(staging.rstrip("/") + "/")):
                where = self.out.path
            raise Failure(f"cannot write {quoted(where)}: {error.strerror or error}") from None
        except BaseException:
            self.out.abandon()
            raise
        finally:
            if self.work:
                shutil.rmtree(self.work, ignore_errors=True)


def pool_order(names):
    """Names in version order, as sort -V gives them."""
    def key(name):
        return [(0, int(part), "") if part.isdigit() else (1, 0, part) for part in re.split(r"(\d+)", name)]
    return sorted(names, key=key)
