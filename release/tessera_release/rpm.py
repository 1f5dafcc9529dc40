"""rpm: the dnf repository of one or more releases, a static tree that any
web server can serve and that dnf checks against the release key.

  tessera-<version>-1.<arch>.rpm     every version's RPMs, signed with KEYID
  repodata/                          createrepo_c's metadata, repomd.xml.asc
                                     its signature
  RPM-GPG-KEY-tessera                the public key, armoured
  tessera.repo                       the file users put in /etc/yum.repos.d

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
from .facts import Failure
from .names import quoted
from .output import say, warn
from .apt import ADDRESS
from .repository import ME, Repository, add_arguments, ours_by, pool_order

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


def _said(line):
    warn(f"{ME}: {line}")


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
        homepage = ""
        gpg = shutil.which("gpg")
        for name in pool_order(os.listdir(repository.pool)):
            target = os.path.join(staging, name)
            shutil.copyfile(os.path.join(repository.pool, name), target)
            if name not in repository.epoch_of:
                continue
            # The address from the releases given, never from a kept package.
            homepage = _query(target, "%{URL}")
            if not re.fullmatch(ADDRESS, homepage):
                raise Failure(f"{name}: its URL is {quoted(homepage)}, not one a repository can take")
            if name in kept:
                continue
            # Signed at its own release's time, whatever else the repository holds.
            at = key.signing_time(repository.epoch_of[name], name, _said)
            signed = _rpm(["rpmsign", "--addsign", "--define", f"_gpg_name {key.part}!", "--define", f"__gpg {gpg}",
                           "--define", f"_gpg_sign_cmd_extra_args --batch --faked-system-time {at}"], target)
            if signed.returncode != 0:
                said = signed.stderr.splitlines()
                raise Failure(f"rpmsign could not sign {name} with {repository.keyid}: {said[-1] if said else ''}")
        # createrepo_c records each RPM's time; every one is the newest release's.
        for name in os.listdir(staging):
            os.utime(os.path.join(staging, name), (repository.epoch, repository.epoch))
        made = processes.run(["createrepo_c", "--quiet", "--revision", str(repository.epoch),
                               "--set-timestamp-to-revision", "--no-database", "--general-compress-type=gz", staging],
                              capture_output=True, text=True, check=False)
        if made.returncode != 0:
            said = (made.stdout + made.stderr).splitlines()
            raise Failure(f"createrepo_c failed: {said[-1] if said else ''}")
        metadata = os.path.join(staging, "repodata/repomd.xml")
        key.sign(repository.epoch, metadata, metadata + ".asc", ["--armor", "--detach-sign"], _said)
        # A changed repository must look changed to web servers and dnf.
        for name in os.listdir(os.path.join(staging, "repodata")):
            os.utime(os.path.join(staging, "repodata", name))
        with open(os.path.join(staging, "RPM-GPG-KEY-tessera"), "wb") as file:
            file.write(keyring)
        address = homepage.rstrip("/") + "/rpm"
        with open(os.path.join(staging, "tessera.repo"), "w", encoding="utf-8") as file:
            # A refusal must fail dnf whatever dnf.conf says; the metadata
            # is looked at again after six hours.
            file.write(f"[tessera]\nname=tessera\nbaseurl={address}\nenabled=1\ngpgcheck=1\nrepo_gpgcheck=1\n"
                       f"gpgkey={address}/RPM-GPG-KEY-tessera\nskip_if_unavailable=False\nmetadata_expire=6h\n")
        count = len(os.listdir(repository.pool))
        repository.publish(staging)
    say(f"{ME} rpm: {count} RPMs of {len(repository.releases)} release(s) in {quoted(out)}, signed by {key.fingerprint},"
        f" for {address}")
    return 0
