"""rpm: the dnf repository of one or more releases, a static tree that any
web server can serve and that dnf checks against the release key.

  tessera-<version>-1.<arch>.rpm     every version's RPMs, signed with KEYID
  repodata/                          createrepo_c's metadata, repomd.xml.asc
                                     its signature
  RPM-GPG-KEY-tessera                the public key, armoured
  tessera.repo                       the file users put in /etc/yum.repos.d
  tessera-release-<version>-1.noarch.rpm   the two as a package, as
                                     Fedora's *-release packages are, the
                                     key under /etc/pki/rpm-gpg/, named in
                                     packaging/keyrings.txt

Each release's RPMs are signed at that release's time, so that a
release's signed RPM is always the same bytes; an RPM once published
keeps its bytes, whatever part of the key signs now (it must carry the
key's good signature, and be the release's package of that name). The metadata's times
are the newest release's. The address is the packages' homepage with
/rpm after it."""

import os
import re
import shutil

from . import plan, processes
from .entries import NotPlain, read_text, sha256_of
from .facts import PROGRAM, Failure
from .names import quoted
from .output import note, say, warn
from .apt import ADDRESS
from .repository import Repository, add_arguments, keyring_package, keyring_version, ours_by, pool_order

RELEASE_PACKAGE = keyring_package("rpm")
RELEASE_RPM = rf"{re.escape(RELEASE_PACKAGE)}-[0-9.]+-1\.noarch\.rpm"
KEY_PATH = "/etc/pki/rpm-gpg/RPM-GPG-KEY-tessera"
TREE = (r"repodata|repodata/[0-9a-f]+-(primary|filelists|other)\.xml\.gz|repodata/repomd\.xml(\.asc)?"
        r"|RPM-GPG-KEY-tessera|tessera\.repo|tessera-[^/]+\.rpm")

__all__ = ["add_arguments", "main"]


def packages():
    """The pattern of the binary RPMs' names, their architectures those of
    the rpm rows of packaging/artifacts.txt."""
    cpus = sorted({name.split(".")[-2] for _, _, kind, name, _ in plan.rows() if kind == "rpm"})
    return r"tessera-[A-Za-z0-9.+~]+-[0-9]+\.(" + "|".join(map(re.escape, cpus)) + r")\.rpm"


def _rpm(command, path):
    """An rpm tool on PATH, named ./<name> from its folder: rpm takes the
    names it is given as patterns, which a folder's [, * or { would
    change."""
    return processes.run([*command, "--", "./" + os.path.basename(path)], cwd=os.path.dirname(path) or ".",
                         capture_output=True, errors="surrogateescape", check=False)


def _query(path, form):
    return _rpm(["rpm", "-qp", "--qf", form], path).stdout


def _holds(path):
    """The name, version and file name the RPM at PATH holds."""
    fields = _query(path, "%{NAME}\\n%{VERSION}\\n%{RELEASE}\\n%{ARCH}").split("\n")
    package, version, release, arch = (fields + [""] * 4)[:4]
    return package, version, f"{package}-{version}-{release}.{arch}.rpm"


def _repo(address, key):
    """The dnf repository at ADDRESS, checked with KEY (an address): a
    refusal must fail dnf whatever dnf.conf says; the metadata is looked at
    again after six hours."""
    return (f"[tessera]\nname=tessera\nbaseurl={address}\nenabled=1\ngpgcheck=1\nrepo_gpgcheck=1\n"
            f"gpgkey={key}\nskip_if_unavailable=False\nmetadata_expire=6h\n")


def _sign(repository, target, epoch):
    """The RPM TARGET signed with the part that signs, at EPOCH."""
    key, name = repository.key, os.path.basename(target)
    at = key.signing_time(epoch, name, note)
    signed = _rpm(["rpmsign", "--addsign", "--define", f"_gpg_name {key.part}!", "--define", f"__gpg {shutil.which('gpg')}",
                   "--define", f"_gpg_sign_cmd_extra_args --batch --faked-system-time {at}"], target)
    if signed.returncode != 0:
        raise Failure(f"rpmsign could not sign {name} with {repository.keyid}: {processes.last_words(signed.stderr)}")


def _release_package(repository, staging, keyring, repo, licence, homepage):
    """tessera-release-<version>-1.noarch.rpm in STAGING, built by rpmbuild
    as Fedora's *-release packages are: REPO as
    /etc/yum.repos.d/tessera.repo, its key KEYRING under /etc/pki/rpm-gpg/.
    Its version and times are those of the key's newest signature, so that
    the same key gives the same bytes and a changed one a later version.
    Its path."""
    epoch, version = keyring_version(keyring)
    top = os.path.join(repository.work, "release-rpm")
    for folder in ("SOURCES", "SPECS", "tmp"):
        os.makedirs(os.path.join(top, folder))
    for name, content in (("tessera.repo", repo.encode("utf-8")), ("RPM-GPG-KEY-tessera", keyring)):
        with open(os.path.join(top, "SOURCES", name), "wb") as file:
            file.write(content)
    with open(os.path.join(top, "SPECS", "release.spec"), "w", encoding="utf-8") as file:
        file.write(f"Name: {RELEASE_PACKAGE}\nVersion: {version}\nRelease: 1\n"
                   "Summary: The dnf repository of tessera and its OpenPGP key\n"
                   f"License: {licence}\nURL: {homepage}\nBuildArch: noarch\n"
                   "Source0: tessera.repo\nSource1: RPM-GPG-KEY-tessera\n\n"
                   "%description\nThe source dnf installs tessera from, and the key it checks it with:\n"
                   "upgraded with the repository, it brings the key as it changes.\n\n"
                   "%install\ninstall -Dm644 %{SOURCE0} %{buildroot}/etc/yum.repos.d/tessera.repo\n"
                   f"install -Dm644 %{{SOURCE1}} %{{buildroot}}{KEY_PATH}\n\n"
                   f"%files\n%config(noreplace) /etc/yum.repos.d/tessera.repo\n{KEY_PATH}\n")
    defines = {"_topdir": top, "_tmppath": os.path.join(top, "tmp"), "_buildhost": "reproducible",
               "use_source_date_epoch_as_buildtime": "1", "clamp_mtime_to_source_date_epoch": "1",
               "_binary_payload": "w9.gzdio", "debug_package": "%{nil}", "_build_id_links": "none"}
    command = ["rpmbuild", "--quiet", "-bb"]
    for name, value in defines.items():
        command += ["--define", f"{name} {value}"]
    # Nothing of the caller's own rpm settings, nor umask, reaches it.
    built = processes.run([*command, os.path.join(top, "SPECS", "release.spec")], capture_output=True, text=True,
                          check=False, env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch), HOME=top))
    made = os.path.join(top, "RPMS", "noarch", f"{RELEASE_PACKAGE}-{version}-1.noarch.rpm")
    if built.returncode != 0 or not os.path.isfile(made):
        raise Failure(f"rpmbuild could not make {RELEASE_PACKAGE}: {processes.last_words(built.stdout, built.stderr)}")
    target = os.path.join(staging, os.path.basename(made))
    shutil.copyfile(made, target)
    return target


def main(arguments):
    repository = Repository(arguments, "rpm", packages(), ours_by("tessera.repo", "[tessera]", TREE), _holds)
    out = repository.out.path
    with repository.writing():
        # The RPMs published sit at the top, beside the metadata.
        published = sorted(name for name in os.listdir(out) if name.endswith(".rpm")) if os.path.isdir(out) else []
        repository.start()
        key, work = repository.key, repository.work
        keyring = repository.keyring("RPM-GPG-KEY-tessera", key.export("--armor"))
        # The published repository's time, which a new one never goes back on.
        published_epoch = 0
        repomd = os.path.join(out, "repodata/repomd.xml")
        if os.path.isfile(repomd):
            try:
                signature = read_text(repomd + ".asc", "repomd.xml.asc")
                metadata = read_text(repomd, "repomd.xml")
            except NotPlain:
                signature = metadata = b""
            repository.signed(signature, metadata, "repomd.xml", f"{out}: its repomd.xml.asc")
            revision = re.search(rb"<revision>([0-9]*)</revision>", metadata)
            published_epoch = int(revision.group(1)) if revision and revision.group(1) else 0
        repository.take_releases(published_epoch, warn)

        # rpm's own keyring, of the one key, to check the RPMs already published.
        armoured = os.path.join(work, "RPM-GPG-KEY-tessera")
        with open(armoured, "wb") as file:
            file.write(key.export("--armor"))
        if _rpm(["rpmkeys", "--dbpath", os.path.join(work, "rpmdb"), "--import"], armoured).returncode != 0:
            raise Failure(f"rpmkeys cannot import the key {repository.keyid}")
        if repository.published_keys is not repository.keys:
            # The RPMs published keep the signatures of the key replaced.
            with open(armoured, "wb") as file:
                file.write(repository.published_keyring)
            if _rpm(["rpmkeys", "--dbpath", os.path.join(work, "rpmdb"), "--import"], armoured).returncode != 0:
                raise Failure(f"rpmkeys cannot import {out}'s RPM-GPG-KEY-tessera")
        kept = set()
        for name in published:
            # The release package is made anew from the key every time.
            if re.fullmatch(RELEASE_RPM, name):
                continue
            path = os.path.join(out, name)
            if not re.fullmatch(repository.packages, name):
                raise Failure(f"{out}: {quoted(name)} is not a name of tessera's RPMs")
            checked = _rpm(["rpmkeys", "--dbpath", os.path.join(work, "rpmdb"), "--checksig"], path).stdout
            if not any(line.endswith(": digests signatures OK") for line in checked.splitlines()):
                raise Failure(f"{out}: {name} does not carry a good signature by {repository.keyid}")
            # dnf goes by what an RPM holds, the repository's users by its name.
            holds = _query(path, "%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm")
            if holds != name:
                raise Failure(f"{out}: {name} holds {holds}, another package than its name says")
            if name in repository.epoch_of:
                # A published RPM keeps its bytes: the release's unsigned one
                # must be the same package (signing leaves its header as it
                # was), and the published one stays.
                if _query(path, "%{SHA256HEADER}") != _query(os.path.join(repository.pool, name), "%{SHA256HEADER}"):
                    raise Failure(f"{out}: {name} is another package than the release's of that name")
                shutil.copyfile(path, os.path.join(repository.pool, name))
            else:
                repository.take_published(name, sha256_of(path))
            kept.add(name)

        staging = repository.out.stage()
        homepage = licence = ""
        for name in pool_order(os.listdir(repository.pool)):
            target = os.path.join(staging, name)
            shutil.copyfile(os.path.join(repository.pool, name), target)
            if name not in repository.epoch_of:
                continue
            # The address from the releases given, never from a kept package.
            homepage, licence = _query(target, "%{URL}"), _query(target, "%{LICENSE}")
            if not re.fullmatch(ADDRESS, homepage):
                raise Failure(f"{name}: its URL is {quoted(homepage)}, not one a repository can take")
            if name in kept:
                continue
            # Signed at its own release's time, whatever else the repository holds.
            _sign(repository, target, repository.epoch_of[name])
        address = homepage.rstrip("/") + "/rpm"
        repo = _repo(address, f"{address}/RPM-GPG-KEY-tessera")
        with open(os.path.join(staging, "tessera.repo"), "w", encoding="utf-8") as file:
            file.write(repo)
        target = _release_package(repository, staging, keyring, _repo(address, f"file://{KEY_PATH}"), licence,
                                  homepage)
        _sign(repository, target, keyring_version(keyring)[0])
        # createrepo_c records each RPM's time; every one is the newest release's.
        for name in os.listdir(staging):
            os.utime(os.path.join(staging, name), (repository.epoch, repository.epoch))
        made = processes.run(["createrepo_c", "--quiet", "--revision", str(repository.epoch),
                               "--set-timestamp-to-revision", "--no-database", "--general-compress-type=gz", staging],
                              capture_output=True, text=True, check=False)
        if made.returncode != 0:
            raise Failure(f"createrepo_c failed: {processes.last_words(made.stdout, made.stderr)}")
        metadata = os.path.join(staging, "repodata/repomd.xml")
        key.sign(repository.epoch, metadata, metadata + ".asc", ["--armor", "--detach-sign"], note)
        # A changed repository must look changed to web servers and dnf.
        for name in os.listdir(os.path.join(staging, "repodata")):
            os.utime(os.path.join(staging, "repodata", name))
        with open(os.path.join(staging, "RPM-GPG-KEY-tessera"), "wb") as file:
            file.write(keyring)
        count = len(os.listdir(repository.pool))
        repository.publish(staging)
    say(f"{PROGRAM} rpm: {count} RPMs of {len(repository.releases)} release(s) in {quoted(out)}, signed by {key.fingerprint},"
        f" for {address}")
    return 0
