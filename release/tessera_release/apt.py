"""apt: the apt repository of one or more releases, a static tree that any
web server can serve and that apt checks against the release key.

  pool/main/t/tessera/*.deb            every version's packages, kept
  dists/stable/main/binary-<arch>/     Packages and Packages.gz
  dists/stable/Release                 their hashes; InRelease and
                                       Release.gpg, signed with KEYID
  pool/main/t/tessera-archive-keyring/ tessera-archive-keyring, the package
                                       of the keyring and the source, so
                                       that an upgrade brings the key as it
                                       changes
  tessera-archive-keyring.gpg          the keyring users hold, for signed-by=;
                                       the key's as it is now
  tessera.sources                      the deb822 source a user installs

The keyring's package is named in packaging/keyrings.txt.

Every time in it is the newest release's (its record's Source-Date-Epoch),
so that the same releases give the same bytes; the files' own times are
left as made, since web servers and apt take a file whose time has not
changed for the one they have. With --expires DAYS, Release is dated and
signed now and gives a Valid-Until DAYS later, after which apt refuses
it: made again over the same releases, only its Date and Valid-Until
change. The address is the packages' homepage with /apt after it."""

import argparse
import datetime
import os
import re
import shutil
import time

from . import processes
from .entries import NotPlain, read_text, sha256_of
from .facts import PROGRAM, Failure
from .names import quoted
from .output import note, say, warn
from .repository import Repository, keyring_package, keyring_version, ours_by, pool_order
from .repository import add_arguments as repository_arguments

# An address as tessera.sources and tessera.repo take it: one line, no space.
ADDRESS = r"https?://[!-~]+"
PACKAGES = r"tessera_[A-Za-z0-9.+~-]+_[a-z0-9]+\.deb"
POOL = "pool/main/t/tessera"
KEYRING = keyring_package("apt")
KEYRING_POOL = f"pool/main/t/{KEYRING}"
KEYRING_PATH = f"/usr/share/keyrings/{KEYRING}.gpg"
SOURCES_PATH = "/etc/apt/sources.list.d/tessera.sources"
TREE = (r"pool|pool/main|pool/main/t|pool/main/t/tessera|pool/main/t/tessera/tessera_[^/]+\.deb|dists|dists/stable"
        rf"|{re.escape(KEYRING_POOL)}|{re.escape(KEYRING_POOL)}/{re.escape(KEYRING)}_[0-9.]+_all\.deb"
        r"|dists/stable/(Release|InRelease|Release\.gpg)|dists/stable/main|dists/stable/main/binary-[a-z0-9]+"
        rf"|dists/stable/main/binary-[a-z0-9]+/Packages(\.gz)?|{re.escape(KEYRING)}\.gpg|tessera\.sources")

__all__ = ["add_arguments", "main"]


def _field(deb, field, pattern):
    """FIELD of the package DEB, which must match PATTERN: it becomes part of
    a path and of the files users install."""
    value = processes.run(["dpkg-deb", "-f", deb, field], capture_output=True, errors="surrogateescape",
                          check=True).stdout.strip()
    if not re.fullmatch(pattern, value):
        raise Failure(f"{os.path.basename(deb)}: its {field} is {quoted(value)}, not one a repository can take")
    return value


def _holds(deb):
    """The name, version and file name the package DEB's control gives."""
    fields = dict(re.findall(r"^(Package|Version|Architecture): (.*)$",
                             processes.run(["dpkg-deb", "-f", deb, "Package", "Version", "Architecture"],
                                           capture_output=True, errors="surrogateescape", check=False).stdout,
                             re.MULTILINE))
    package, version = fields.get("Package", ""), fields.get("Version", "")
    return package, version, f"{package}_{version}_{fields.get('Architecture', '')}.deb"


def _published(repository):
    """The packages already published stay, when the key signed the Release
    that lists their Packages, and those the hashes of each. The
    published repository's time, which a new one never goes back on."""
    out = repository.out.path
    if not os.path.isdir(os.path.join(out, "dists")):
        return 0
    try:
        signed = read_text(os.path.join(out, "dists/stable/InRelease"), "InRelease")
    except NotPlain:
        signed = b""
    repository.signed(signed, None, "InRelease", f"{out}: its InRelease (so its packages cannot be kept)")
    release = processes.run(["gpg", "--batch", "--decrypt"], input=signed, capture_output=True,
                             check=False).stdout.decode("utf-8", "replace")
    date = re.search(r"^Date: (.*)$", release, re.MULTILINE)
    try:
        epoch = int(datetime.datetime.strptime(date.group(1), "%a, %d %b %Y %H:%M:%S UTC")
                    .replace(tzinfo=datetime.timezone.utc).timestamp())
    except (AttributeError, ValueError):
        raise Failure(f"{out}: its InRelease has no Date") from None
    listed, in_sha = {}, False
    for line in release.splitlines():
        if line.startswith("SHA256:"):
            in_sha = True
        elif not line.startswith(" "):
            in_sha = False
        elif in_sha and len(line.split()) == 3:
            digest, _, name = line.split()
            listed[name] = digest
    files = set()
    binaries = os.path.join(out, "dists/stable/main")
    for folder in sorted(os.listdir(binaries)) if os.path.isdir(binaries) else []:
        index = os.path.join(binaries, folder, "Packages")
        if not os.path.isfile(index):
            continue
        relative = f"main/{folder}/Packages"
        if listed.get(relative) != sha256_of(index):
            raise Failure(f"{out}: dists/stable/{relative} is not the file its signed Release lists")
        name = None
        with open(index, encoding="utf-8", errors="surrogateescape") as stanzas:
            for line in stanzas:
                if line.startswith("Filename: "):
                    name = line.split()[1]
                elif line.startswith("SHA256: "):
                    files.add((name, line.split()[1]))
    for name, digest in sorted(files):
        # The keyring's package is made anew from the key every time.
        if re.fullmatch(rf"{re.escape(KEYRING_POOL)}/[^/]+", name or ""):
            continue
        if not re.fullmatch(r"pool/main/t/tessera/[^/]+", name or ""):
            raise Failure(f"{out}: its Packages names {name}, outside its pool")
        repository.take_published(name, digest)
    pool = os.path.join(out, POOL)
    for deb in sorted(os.listdir(pool)) if os.path.isdir(pool) else []:
        if deb.endswith(".deb") and not os.path.exists(os.path.join(repository.pool, deb)):
            raise Failure(f"{out}: {POOL}/{deb} is in no Packages of it")
    return epoch


def _sources(address):
    """The deb822 source of the repository at ADDRESS, checked with the
    keyring that tessera-archive-keyring installs."""
    return (f"Types: deb\nURIs: {address}\nSuites: stable\nComponents: main\n"
            f"Signed-By: {KEYRING_PATH}\n")


def _stanza(repository, staging, relative):
    """apt-ftparchive's stanza of the package at RELATIVE in STAGING, alone."""
    one = os.path.join(repository.work, "one")
    os.makedirs(os.path.join(one, os.path.dirname(relative)))
    shutil.copyfile(os.path.join(staging, relative), os.path.join(one, relative))
    stanza = processes.run(["apt-ftparchive", "packages", "pool"], cwd=one, capture_output=True, text=True,
                           check=True).stdout
    shutil.rmtree(one)
    return "".join(line + "\n" for line in stanza.splitlines() if line)


def _append(staging, arch, stanza):
    index = os.path.join(staging, f"dists/stable/main/binary-{arch}/Packages")
    os.makedirs(os.path.dirname(index), exist_ok=True)
    with open(index, "a", encoding="utf-8") as file:
        if file.tell() > 0:
            file.write("\n")
        file.write(stanza)


def _keyring_package(repository, staging, keyring, sources, control):
    """tessera-archive-keyring_<version>_all.deb in STAGING's pool: KEYRING
    and SOURCES where the source and signed-by= look for them. Its version
    and every time in it are those of the key's newest signature, so that
    the same key gives the same bytes and a changed one a later version.
    CONTROL: the fields it shares with tessera's package."""
    epoch, version = keyring_version(keyring)
    tree = os.path.join(repository.work, "keyring-package")
    for path, content in ((KEYRING_PATH, keyring), (SOURCES_PATH, sources.encode("utf-8")),
                          ("/DEBIAN/conffiles", f"{SOURCES_PATH}\n".encode("ascii")),
                          ("/DEBIAN/control", (f"Package: {KEYRING}\nVersion: {version}\nArchitecture: all\n"
                                               f"Maintainer: {control['Maintainer']}\nMulti-Arch: foreign\n"
                                               "Priority: optional\nSection: misc\n"
                                               f"Homepage: {control['Homepage']}\n"
                                               "Description: the OpenPGP key of tessera's apt repository\n"
                                               " The keyring apt checks tessera's repository with, and the source\n"
                                               " that names it: upgraded with the repository, it brings the key\n"
                                               " as it changes (a later expiry, a new signing subkey).\n"
                                               ).encode("utf-8"))):
        os.makedirs(os.path.dirname(tree + path), exist_ok=True)
        with open(tree + path, "wb") as file:
            file.write(content)
    for top, folders, files in os.walk(tree):
        for name in folders + files:
            os.chmod(os.path.join(top, name), 0o755 if name in folders else 0o644)
            os.utime(os.path.join(top, name), (epoch, epoch))
    os.utime(tree, (epoch, epoch))
    relative = f"{KEYRING_POOL}/{KEYRING}_{version}_all.deb"
    os.makedirs(os.path.join(staging, KEYRING_POOL))
    built = processes.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", tree, os.path.join(staging, relative)],
                          capture_output=True, text=True, check=False,
                          env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch)))
    if built.returncode != 0:
        raise Failure(f"dpkg-deb could not make {KEYRING}: {processes.last_words(built.stderr)}")
    return relative


def _write(repository, staging, keyring):
    """The pool, the Packages and the Release of the repository, its keyring,
    source and the keyring's package; its address."""
    pool = os.path.join(staging, POOL)
    os.makedirs(pool)
    architectures, control = [], {}
    for deb in pool_order(os.listdir(repository.pool)):
        shutil.copyfile(os.path.join(repository.pool, deb), os.path.join(pool, deb))
        arch = _field(os.path.join(pool, deb), "Architecture", r"[a-z0-9]+")
        # The address from the releases given, never from a kept package.
        if deb in repository.epoch_of:
            control = {"Homepage": _field(os.path.join(pool, deb), "Homepage", ADDRESS),
                       "Maintainer": _field(os.path.join(pool, deb), "Maintainer", r"[^\n]+")}
        # One package at a time, in version order, so that the order of
        # the stanzas is not the folder's.
        _append(staging, arch, _stanza(repository, staging, f"{POOL}/{deb}"))
        if arch not in architectures:
            architectures.append(arch)
    address = control["Homepage"].rstrip("/") + "/apt"
    sources = _sources(address)
    for name, content in ((f"{KEYRING}.gpg", keyring), ("tessera.sources", sources.encode("utf-8"))):
        with open(os.path.join(staging, name), "wb") as file:
            file.write(content)
    stanza = _stanza(repository, staging, _keyring_package(repository, staging, keyring, sources, control))
    for arch in architectures:
        _append(staging, arch, stanza)
        index = os.path.join(staging, f"dists/stable/main/binary-{arch}/Packages")
        with open(index, "rb") as source, open(index + ".gz", "wb") as target:
            processes.run(["gzip", "-9n"], stdin=source, stdout=target, check=True)
    date = datetime.datetime.fromtimestamp(repository.epoch, datetime.timezone.utc).strftime("%a, %d %b %Y %H:%M:%S UTC")
    options = {"Origin": "tessera", "Label": "tessera", "Suite": "stable", "Codename": "stable",
               "Architectures": " ".join(sorted(architectures)), "Components": "main", "Date": date,
               "Description": "tessera's releases"}
    if repository.expires:
        options["ValidTime"] = str(repository.expires * 86400)
    command = ["apt-ftparchive"]
    for field, value in options.items():
        command += ["-o", f"APT::FTPArchive::Release::{field}={value}"]
    command += ["release", "."]
    release = processes.run(command, cwd=os.path.join(staging, "dists/stable"), capture_output=True, check=True).stdout
    with open(os.path.join(staging, "dists/stable/Release"), "wb") as file:
        file.write(release)
    return address


def add_arguments(parser):
    repository_arguments(parser)
    parser.add_argument("--expires", metavar="DAYS", type=_days,
                        help="date the repository now and make apt refuse it DAYS days on, unless it is made again")


def _days(value):
    if not re.fullmatch(r"[1-9][0-9]{0,3}", value):
        raise argparse.ArgumentTypeError(f"DAYS is a whole number from 1 to 9999, not {quoted(value)}")
    return int(value)


def main(arguments):
    repository = Repository(arguments, "apt", PACKAGES, ours_by("dists/stable/Release", "Label: tessera", TREE),
                            _holds)
    repository.expires, repository.keyring_package = arguments.expires, KEYRING
    with repository.writing():
        repository.start()
        keyring = repository.keyring(f"{KEYRING}.gpg", repository.key.export())
        repository.take_releases(_published(repository), warn)
        # A repository that can go stale is dated, and signed, now.
        if repository.expires:
            repository.epoch = max(repository.epoch, int(time.time()))
        staging = repository.out.stage()
        address = _write(repository, staging, keyring)
        key, release = repository.key, os.path.join(staging, "dists/stable/Release")
        key.sign(repository.epoch, release, os.path.join(staging, "dists/stable/InRelease"), ["--clearsign"], note)
        key.sign(repository.epoch, release, os.path.join(staging, "dists/stable/Release.gpg"),
                 ["--detach-sign", "--armor"], note)
        count = len(os.listdir(repository.pool))
        repository.publish(staging)
    until = datetime.datetime.fromtimestamp(repository.epoch + (repository.expires or 0) * 86400, datetime.timezone.utc)
    expiry = f", valid until {until.strftime('%Y-%m-%dT%H:%M:%SZ')}" if repository.expires else ""
    say(f"{PROGRAM} apt: {count} packages of {len(repository.releases)} release(s) in {quoted(repository.out.path)}, signed by"
        f" {repository.key.fingerprint}, for {address}{expiry}")
    return 0
