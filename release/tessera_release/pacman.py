"""pacman: the pacman repository of one or more releases, for Arch Linux
and its family, a static tree that any web server can serve and that
pacman checks against the release key.

  <arch>/tessera-<version>-1-<arch>.pkg.tar.zst   every version's packages,
                                   each with its detached .sig
  <arch>/tessera.db, tessera.files the databases repo-add makes, each with
                                   its .sig, signed with KEYID
  <arch>/tessera-keyring-<version>-1-any.pkg.tar.zst   the keyring as
                                   pacman-key --populate takes it, so that
                                   an upgrade brings the key as it changes
  tessera-keyring.gpg              the keyring users hold (pacman-key --add)
  tessera.conf                     the section users add to /etc/pacman.conf

The keyring's package is named in packaging/keyrings.txt.

Each package is signed at its release's time and keeps its signature once
published; the databases are made by repo-add and written again with
every time the newest release's, root's ids and their members in name
order, so that the same releases give the same bytes. The address is the
packages' homepage with /pacman/$arch after it."""

import base64
import gzip
import io
import os
import re
import shutil
import tarfile

from . import plan, processes
from .entries import NotPlain, read_bytes, sha256_of
from .facts import PROGRAM, Failure
from .names import quoted
from .output import note, say, warn
from .apt import ADDRESS
from .repository import Repository, add_arguments, keyring_package, keyring_version, ours_by, pool_order


def _architectures():
    """The pattern of the architectures, those of the pacman rows of
    packaging/artifacts.txt (tessera-<version>-1-<arch>.pkg.tar.zst)."""
    arches = sorted({name.rsplit("-", 1)[-1].split(".")[0] for _, _, kind, name, _ in plan.rows() if kind == "pacman"})
    return "(" + "|".join(map(re.escape, arches)) + ")"


ARCH = _architectures()
PACKAGES = rf"tessera-[A-Za-z0-9.+~_]+-[0-9]+-{ARCH}\.pkg\.tar\.zst"
KEYRING = keyring_package("pacman")
KEYRING_PACKAGE = rf"{re.escape(KEYRING)}-[0-9.]+-1-any\.pkg\.tar\.zst"
KEYRINGS = "usr/share/pacman/keyrings"
TREE = (rf"{ARCH}|{ARCH}/tessera\.(db|files)(\.sig)?|{ARCH}/{PACKAGES}(\.sig)?|{ARCH}/{KEYRING_PACKAGE}(\.sig)?"
        rf"|{re.escape(KEYRING)}\.gpg|tessera\.conf")
# A package is read whole to check its signature: far more than one is.
PACKAGE_LIMIT = 256 * 1024 * 1024

__all__ = ["add_arguments", "main"]


def _arch(name):
    return re.fullmatch(PACKAGES, name).group(1)


def _published(repository):
    """The packages already published, each with the signature it was
    published with, which must be the key's good signature; the newest
    time of the published databases, which a new one never goes back on."""
    out, kept, epoch = repository.out.path, {}, 0
    for arch in sorted(os.listdir(out)) if os.path.isdir(out) else []:
        folder = os.path.join(out, arch)
        if not re.fullmatch(ARCH, arch):
            continue
        try:
            database = read_bytes(os.path.join(folder, "tessera.db"), f"{arch}/tessera.db", PACKAGE_LIMIT)
            signature = read_bytes(os.path.join(folder, "tessera.db.sig"), f"{arch}/tessera.db.sig")
        except NotPlain as error:
            raise Failure(f"{out}: {error}") from None
        repository.signed(signature, database, f"{arch}/tessera.db", f"{out}: {arch}/tessera.db.sig")
        newest, listed = _read_database(database)
        epoch = max(epoch, newest)
        for name in sorted(os.listdir(folder)):
            # The keyring's package is made anew from the key every time.
            if not name.endswith(".pkg.tar.zst") or re.fullmatch(KEYRING_PACKAGE, name):
                continue
            if not re.fullmatch(PACKAGES, name) or _arch(name) != arch:
                raise Failure(f"{out}: {arch}/{quoted(name)} is not a name of tessera's {arch} packages")
            try:
                package = read_bytes(os.path.join(folder, name), f"{arch}/{name}", PACKAGE_LIMIT)
                signature = read_bytes(os.path.join(folder, name + ".sig"), f"{arch}/{name}.sig")
            except NotPlain as error:
                raise Failure(f"{out}: {error}") from None
            repository.signed(signature, package, f"{arch}/{name}", f"{out}: {arch}/{name}.sig")
            # A published signature keeps its bytes: the one the signed
            # database lists, for the version it lists.
            if name in listed and listed[name] != base64.b64encode(signature).decode("ascii"):
                raise Failure(f"{out}: {arch}/{name}.sig is not the signature its tessera.db lists")
            kept[name] = signature
            repository.take_published(f"{arch}/{name}", sha256_of(os.path.join(folder, name)))
    return kept, epoch


def _read_database(database):
    """The newest time of the database DATA's members, and the signature it
    gives each package it lists, by file name."""
    listed, newest = {}, 0
    with tarfile.open(fileobj=io.BytesIO(database)) as members:
        for member in members.getmembers():
            newest = max(newest, member.mtime)
            if member.isfile() and member.name.endswith("/desc"):
                text = members.extractfile(member).read().decode("utf-8", "replace")
                fields = dict(re.findall(r"%([A-Z0-9]+)%\n([^\n]*)", text))
                if "FILENAME" in fields and "PGPSIG" in fields:
                    listed[fields["FILENAME"]] = fields["PGPSIG"]
    return newest, listed


def _info(path):
    """The fields of the package at PATH's .PKGINFO that name it, and its
    url, packager and licence."""
    info = processes.run(["bsdtar", "-xOf", "./" + os.path.basename(path), ".PKGINFO"], cwd=os.path.dirname(path),
                         capture_output=True, errors="surrogateescape", check=False).stdout
    return dict(re.findall(r"^(pkgname|pkgver|arch|url|packager|license) = (.*)$", info, re.MULTILINE))


def _holds(path):
    """The name, version (without its pkgrel) and file name the package at
    PATH holds."""
    fields = _info(path)
    package, full = fields.get("pkgname", ""), fields.get("pkgver", "")
    return package, full.rpartition("-")[0], f"{package}-{full}-{fields.get('arch', '')}.pkg.tar.zst"


def _checked_name(folder, name):
    """NAME, the file's name, must be what its .PKGINFO holds: pacman goes
    by the latter, the repository's users by the former."""
    holds = _holds(os.path.join(folder, name))[2]
    if holds != name:
        raise Failure(f"{name} holds {quoted(holds)}, another package than its name says")
    return _info(os.path.join(folder, name)).get("url", "")


def _keyring_package(keyring, fingerprint, fields):
    """(name, bytes) of tessera-keyring-<version>-1-any.pkg.tar.zst, as
    archlinux-keyring is: KEYRING as usr/share/pacman/keyrings/tessera.gpg,
    its key trusted in tessera-trusted, none in tessera-revoked, and an
    install script that populates pacman's keyring from them. Its version
    and times are the key's newest signature's; FIELDS, the url, packager
    and licence of tessera's package."""
    epoch, version = keyring_version(keyring)
    script = b"post_install() {\n  pacman-key --populate tessera\n}\n\npost_upgrade() {\n  post_install\n}\n"
    files = {f"{KEYRINGS}/tessera.gpg": keyring, f"{KEYRINGS}/tessera-trusted": f"{fingerprint}:4:\n".encode("ascii"),
             f"{KEYRINGS}/tessera-revoked": b""}
    info = (f"pkgname = {KEYRING}\npkgbase = {KEYRING}\npkgver = {version}-1\n"
            "pkgdesc = the OpenPGP key of tessera's pacman repository\n"
            f"url = {fields.get('url', '')}\nbuilddate = {epoch}\npackager = {fields.get('packager', '')}\n"
            f"size = {sum(len(data) for data in files.values())}\narch = any\n"
            f"license = {fields.get('license', '')}\n").encode("utf-8")
    members = [(".PKGINFO", info), (".INSTALL", script)]
    members += [(folder, None) for folder in ("usr", "usr/share", "usr/share/pacman", KEYRINGS)]
    members += sorted(files.items())
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for name, data in members:
            member = tarfile.TarInfo(name)
            member.mtime, member.uid, member.gid, member.uname, member.gname = epoch, 0, 0, "root", "root"
            if data is None:
                member.type, member.mode = tarfile.DIRTYPE, 0o755
                archive.addfile(member)
            else:
                member.size, member.mode = len(data), 0o644
                archive.addfile(member, io.BytesIO(data))
    packed = processes.run(["zstd", "-q", "-c", "-T1", "-19"], input=buffer.getvalue(), capture_output=True,
                           check=True).stdout
    return f"{KEYRING}-{version}-1-any.pkg.tar.zst", packed


def _database(made, target, epoch):
    """The database repo-add MADE, written again as TARGET: its members in
    name order, each with EPOCH and root's ids, gzip without a time."""
    try:
        source = tarfile.open(made)
    except (OSError, tarfile.TarError):
        raise Failure(f"repo-add made no readable {os.path.basename(made)}; is {processes.temporary_root()} full?") from None
    with source:
        members = sorted(source.getmembers(), key=lambda member: member.name)
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as copy:
            for member in members:
                member.mtime, member.uid, member.gid, member.uname, member.gname = epoch, 0, 0, "root", "root"
                member.mode = 0o755 if member.isdir() else 0o644
                copy.addfile(member, source.extractfile(member) if member.isfile() else None)
    with open(target, "wb") as file, gzip.GzipFile(fileobj=file, mode="wb", mtime=0, filename="") as packed:
        packed.write(buffer.getvalue())


def main(arguments):
    repository = Repository(arguments, "pacman", PACKAGES, ours_by("tessera.conf", "[tessera]", TREE), _holds)
    repository.keyring_package = KEYRING
    with repository.writing():
        repository.start()
        key = repository.key
        keyring = repository.keyring(f"{KEYRING}.gpg", key.export())
        kept, published_epoch = _published(repository)
        repository.take_releases(published_epoch, warn)
        staging = repository.out.stage()
        homepage, fields = "", {}
        by_arch = {}
        for name in pool_order(os.listdir(repository.pool)):
            arch = _arch(name)
            folder = os.path.join(staging, arch)
            os.makedirs(folder, exist_ok=True)
            target = os.path.join(folder, name)
            shutil.copyfile(os.path.join(repository.pool, name), target)
            url = _checked_name(folder, name)
            by_arch.setdefault(arch, []).append(name)
            if name in kept:
                with open(target + ".sig", "wb") as file:
                    file.write(kept[name])
            else:
                # Signed at its own release's time, whatever else the repository holds.
                key.sign(repository.epoch_of[name], target, target + ".sig", ["--detach-sign"], note)
            if name in repository.epoch_of:
                # The address from the releases given, never from a kept package.
                homepage, fields = url, _info(target)
                if not re.fullmatch(ADDRESS, homepage):
                    raise Failure(f"{name}: its url is {quoted(homepage)}, not one a repository can take")
        keyring_name, keyring_package = _keyring_package(keyring, key.fingerprint, fields)
        keyring_epoch = keyring_version(keyring)[0]
        for arch, names in by_arch.items():
            folder = os.path.join(staging, arch)
            target = os.path.join(folder, keyring_name)
            with open(target, "wb") as file:
                file.write(keyring_package)
            key.sign(keyring_epoch, target, target + ".sig", ["--detach-sign"], note)
            names.append(keyring_name)
            made = os.path.join(repository.work, f"db-{arch}")
            os.mkdir(made)
            for name in names:
                for suffix in ("", ".sig"):
                    shutil.copyfile(os.path.join(folder, name + suffix), os.path.join(made, name + suffix))
            done = processes.run(["repo-add", "--quiet", "--nocolor", "tessera.db.tar.gz",
                                  *("./" + name for name in names)], cwd=made, capture_output=True,
                                 errors="replace", check=False)
            if done.returncode != 0:
                raise Failure(f"repo-add failed: {processes.last_words(done.stdout, done.stderr)}")
            for kind in ("db", "files"):
                target = os.path.join(folder, f"tessera.{kind}")
                _database(os.path.join(made, f"tessera.{kind}.tar.gz"), target, repository.epoch)
                key.sign(repository.epoch, target, target + ".sig", ["--detach-sign"], note)
        with open(os.path.join(staging, f"{KEYRING}.gpg"), "wb") as file:
            file.write(keyring)
        address = homepage.rstrip("/") + "/pacman"
        with open(os.path.join(staging, "tessera.conf"), "w", encoding="utf-8") as file:
            file.write(f"[tessera]\nSigLevel = Required\nServer = {address}/$arch\n")
        count = len(os.listdir(repository.pool))
        repository.publish(staging)
    say(f"{PROGRAM} pacman: {count} packages of {len(repository.releases)} release(s) in {quoted(repository.out.path)},"
        f" signed by {key.fingerprint}, for {address}/$arch")
    return 0
