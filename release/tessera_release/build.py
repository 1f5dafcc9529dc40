"""build: every release artifact of this commit, as packaging/artifacts.txt
lists them, gathered in one folder with SHA256SUMS of them and
tessera-<version>.buildinfo, the record of the build (not in SHA256SUMS).

A release is built from the annotated tag v<version> of its commit; a
commit without one is refused unless --untagged is given. The build is
neutral: fresh build folders of its own, the C locale, a fixed umask, the
compilers its presets name, and no compiler, flag or CMake variable from
the environment. Every time inside the packages is SOURCE_DATE_EPOCH when
it is set and not empty, and the release date otherwise."""

import os
import re
import shutil
import tempfile
import urllib.parse

from . import keys_file, plan, processes, requirements, toolchain
from .entries import NotPlain, entries, read_text, sha256_of
from .facts import PROGRAM, ROOT, Failure, Usage
from .names import is_release_name, quoted
from .openpgp import SigningKey
from .outdir import Out, from_caller
from .record import FORMAT, SOURCE, Record, RecordError
from .output import note, say
from .processes import git_refusal, hold_signals, output_of, run_logged
from .sums import Sums, sums_text

# What chooses, flags or feeds a compiler, or steers CMake, dpkg,
# faketime, Python, the loader or the signing (TESSERA_AUTHENTICODE_*,
# which only the options set).
CLEARED = ("CC", "CXX", "RC", "CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS", "RCFLAGS", "CPATH", "C_INCLUDE_PATH",
           "CPLUS_INCLUDE_PATH", "LIBRARY_PATH", "COMPILER_PATH", "GCC_EXEC_PREFIX", "DEPENDENCIES_OUTPUT",
           "SUNPRO_DEPENDENCIES", "LD_PRELOAD", "LD_LIBRARY_PATH", "PYTHONPATH", "PYTHONHOME")
CLEARED_PREFIXES = ("CMAKE_", "CCACHE_", "DEB_", "DPKG_", "FAKETIME", "TESSERA_")


def add_arguments(parser):
    parser.add_argument("--untagged", action="store_true", help="build a commit without its tag, as the record says")
    parser.add_argument("--allow-modified", action="store_true",
                        help="build a tree with uncommitted changes, as the record says")
    parser.add_argument("--sign", metavar="KEYID", help="sign SHA256SUMS with this OpenPGP key (SHA256SUMS.asc)")
    parser.add_argument("--authenticode", metavar="CERT.p12", help="sign the Windows files with this certificate")
    parser.add_argument("--authenticode-password-file", metavar="FILE", help="the certificate's password, its first line")
    parser.add_argument("--timestamp", metavar="URL", help="time-stamp the Authenticode signatures there")
    parser.add_argument("--authenticode-signatures", metavar="DIR",
                        help="attach these published signatures (.p7s) instead of signing")
    parser.add_argument("out", metavar="OUT", nargs="*", help="the release folder (default: build/dist)")


def _option_path(value, option):
    # CMake would split a name at a ;.
    if value == "":
        raise Usage(f"{option} names an empty file")
    if ";" in value:
        raise Usage(f"{option}: a name with a ; in it cannot reach the packaging")
    return from_caller(value)


def release_folder(path):
    """The names of a release this tool made in PATH: its record,
    SHA256SUMS, SHA256SUMS.asc and only files that lists, all plain files
    with a release's names; None where PATH holds anything else."""
    names = entries(path)
    try:
        listed = Sums(read_text(os.path.join(path, "SHA256SUMS"), "SHA256SUMS")).listed if "SHA256SUMS" in names else {}
    except NotPlain:
        return None
    records = 0
    for name in names:
        full = os.path.join(path, name)
        if not is_release_name(name) or not os.path.isfile(full) or os.path.islink(full):
            return None
        if name.endswith(".buildinfo"):
            records += 1
            try:
                if not Record.read(read_text(full, name), name).is_tessera():
                    return None
            except (NotPlain, RecordError):
                return None
        elif name not in ("SHA256SUMS", "SHA256SUMS.asc") and name not in listed:
            return None
    return names if records == 1 and listed else None


class Build:
    def __init__(self, arguments):
        if len(arguments.out) > 1:
            raise Usage(f"one OUT at a time, not {len(arguments.out)}")
        self.untagged, self.allow_modified = arguments.untagged, arguments.allow_modified
        if arguments.sign == "":
            raise Usage("--sign needs a key")
        self.keyid = arguments.sign
        self.cert = _option_path(arguments.authenticode, "--authenticode") if arguments.authenticode is not None else None
        self.password_file = (_option_path(arguments.authenticode_password_file, "--authenticode-password-file")
                              if arguments.authenticode_password_file is not None else None)
        self.timestamp = arguments.timestamp or ""
        self.signatures = (_option_path(arguments.authenticode_signatures, "--authenticode-signatures")
                           if arguments.authenticode_signatures is not None else None)
        if self.cert and not self.password_file:
            raise Usage("--authenticode needs --authenticode-password-file")
        if not self.cert and (self.password_file or self.timestamp):
            raise Usage("--authenticode-password-file and --timestamp go with --authenticode")
        if self.cert and self.signatures:
            raise Usage("--authenticode signs, --authenticode-signatures attaches: one of them")
        if arguments.out and arguments.out[0] == "":
            raise Usage("OUT is an empty name")
        given = arguments.out[0] if arguments.out else os.path.join(ROOT, "build", "dist")
        self.out = Out(given, "release", release_folder,
                       None)  # the refusal names the folder, once it is resolved
        self.out.not_ours = (f"{self.out.path} is not empty and holds more than a release made by {PROGRAM};"
                             " name a new or empty folder")
        self.uses = ["release"] + (["openpgp"] if self.keyid else []) + (
            ["authenticode"] if self.cert or self.signatures else [])
        self.work = self.keys_home = None

    def run(self):
        if ";" in ROOT:
            raise Failure(f"the repository's path, {quoted(ROOT)}, has a ; in it, which CMake would split")
        epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
        if epoch and not re.fullmatch(r"[0-9]+", epoch):
            raise Failure(f"SOURCE_DATE_EPOCH is {quoted(epoch)}, not a number of seconds")
        missing = requirements.missing(tuple(self.uses))
        if missing:
            raise Failure(missing)
        for file in (self.cert, self.password_file):
            if file and not (os.path.isfile(file) and os.access(file, os.R_OK)):
                raise Failure(f"cannot read {file}")
        if self.signatures and not os.path.isdir(self.signatures):
            raise Failure(f"no folder {self.signatures}")
        # The certificate and its password, tried now rather than after the build.
        if self.cert and not any(
                processes.run(["openssl", "pkcs12", *legacy, "-in", self.cert, "-passin", "stdin", "-noout"],
                               input=self._password(), capture_output=True, check=False).returncode == 0
                for legacy in ([], ["-legacy"])):
            raise Failure(f"cannot open {self.cert} with the password in {self.password_file}: not a PKCS#12 file,"
                          " or the wrong password")
        key = SigningKey(self.keyid) if self.keyid else None
        if key:
            # Named as soon as it is made, so that close() removes it whatever
            # the moment of an interrupt.
            with processes.uninterrupted():
                self.keys_home = tempfile.mkdtemp(dir=processes.temporary_root())
            keys_file.check_holds(key, os.path.join(self.keys_home, "gnupg"))
            shutil.rmtree(self.keys_home)
            self.keys_home = None
        self.out.check()
        staging = self.out.stage()
        # rpmbuild cannot build where its path has a space, nor CMake where
        # it has a ;, so such a TMPDIR gives way to /tmp.
        builds = processes.temporary_root()
        if re.search(r"[\s;]", builds):
            builds = "/tmp"
        try:
            with processes.uninterrupted():
                self.work = tempfile.mkdtemp(dir=builds)
        except OSError as error:
            raise Failure(f"cannot make a temporary folder in {builds}: {error.strerror}") from None
        os.mkdir(os.path.join(self.work, "tmp"))
        env = self._environment()
        commit, tree = self._commit(env)
        dist = os.path.join(self.work, "dist")
        os.mkdir(dist)
        authenticode, authenticode_record = self._authenticode()
        facts, compilers = None, []
        for preset in dict.fromkeys(row[0] for row in plan.rows()):
            build = os.path.join(self.work, preset)
            self._step(env, preset, "configure", ["cmake", "--preset", preset, "-B", build,
                                                  f"-DPython3_EXECUTABLE={self.python}"])
            built_facts = _facts(build)
            if facts is None:
                facts = built_facts
                # The release's one time, for every later step.
                done = processes.run(["cmake", f"-DRELEASE_EPOCH={facts['TESSERA_RELEASE_EPOCH']}", "-P",
                                       "packaging/release_epoch.cmake"], cwd=ROOT, env=env, capture_output=True,
                                      text=True, check=True)
                env["SOURCE_DATE_EPOCH"] = done.stdout.strip()
                tag = self._tag(commit, facts["TESSERA_VERSION"])
            compilers.append((built_facts["TESSERA_COMPILER"], built_facts["TESSERA_RUNTIME_PARTS"].split()))
            self._step(env, preset, "build", ["cmake", "--build", build])
            self._step(dict(env, **authenticode), preset, "package",
                       ["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", os.path.join(build, "packages")])
            self._step(env, preset, "loose executables", ["cmake", "--build", build, "--target", "artifacts"])
            self._gather(build, preset, dist)
        version, epoch = facts["TESSERA_VERSION"], env["SOURCE_DATE_EPOCH"]
        hashes = {name: sha256_of(os.path.join(dist, name)) for name in entries(dist)}
        sums = os.path.join(self.work, "SHA256SUMS")
        with open(sums, "w", encoding="utf-8") as file:
            file.write(sums_text(hashes))
        if key:
            key.sign(int(epoch), sums, sums + ".asc", ["--armor", "--detach-sign"], note)
            checksums_record = f"signed, SHA256SUMS.asc by {key.fingerprint}"
        else:
            checksums_record = "unsigned"
        record = self._record(version, commit, tree, tag, checksums_record, authenticode_record, epoch, compilers,
                              env, dist, hashes)
        # The new release, whole, beside OUT.
        try:
            for name in hashes:
                shutil.copy2(os.path.join(dist, name), staging)
            shutil.copy2(sums, staging)
            if key:
                shutil.copy2(sums + ".asc", staging)
            with open(os.path.join(staging, f"tessera-{version}.buildinfo"), "w", encoding="utf-8") as file:
                file.write(record)
        except OSError as error:
            raise Failure(f"cannot write the release in {self.out.parent}: {error.strerror}") from None
        self.out.publish()
        say(f"{PROGRAM}: tessera {version}, commit {commit} ({tree}; tag {tag}; checksums {checksums_record};"
            f" Windows files {authenticode_record}): {len(hashes)} artifacts in {quoted(self.out.path)}")
        placeholders = placeholder_addresses(facts)
        if tag != "none" and placeholders:
            note(f"the manifests of tessera {version} point at placeholder addresses ({', '.join(placeholders)}):"
                 " they are for testing, not for submission to winget or a Scoop bucket (BUILDING.md names the facts"
                 " to set)")
        return 0

    def _password(self):
        with open(self.password_file, "rb") as file:
            return file.readline().rstrip(b"\n").replace(b"\r", b"")

    def _environment(self):
        env = dict(os.environ, LC_ALL="C")
        self.cleared = []
        for variable in list(CLEARED) + sorted(v for v in os.environ if v.startswith(CLEARED_PREFIXES)):
            if variable in env and variable not in self.cleared:
                note(f'{variable} cleared for the release (it was "{env[variable]}")')
                self.cleared.append(variable)
                del env[variable]
        os.umask(0o022)
        # Debian's interpreter writes the zip, so that its version is the
        # one the record names.
        self.python = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else shutil.which("python3")
        return env

    def _commit(self, env):
        status, out, errors = output_of("git", "-C", ROOT, "rev-parse", "--verify", "HEAD")
        if status != 0:
            said = next((line for line in errors.splitlines() if line), "").removeprefix("fatal: ")
            raise Failure(git_refusal(errors, ROOT) or f"git cannot read {quoted(ROOT)}: {said}")
        # An untracked file counts, since the build may read it; git status
        # does not see an edit to a file marked skip-worktree or
        # assume-unchanged, so those marks count as one.
        changed = output_of("git", "-C", ROOT, "status", "--porcelain")[1].strip()
        hidden = any(line[:2] in ("S ", "h ") for line in output_of("git", "-C", ROOT, "ls-files", "-v")[1].splitlines())
        if changed or hidden:
            if not self.allow_modified:
                raise Failure("the tree has uncommitted changes or untracked files (git status); commit or remove"
                              " them, or pass --allow-modified to build it anyway")
            note("building a tree with uncommitted changes, as the record will say")
            return out.strip(), "modified (uncommitted changes, built with --allow-modified)"
        return out.strip(), "clean"

    def _tag(self, commit, version):
        name = f"v{version}"
        kind = output_of("git", "-C", ROOT, "cat-file", "-t", f"refs/tags/{name}")[1].strip()
        tagged = output_of("git", "-C", ROOT, "rev-parse", "--verify", "-q", f"refs/tags/{name}^{{commit}}")[1].strip()
        if kind == "tag" and tagged == commit:
            return name
        if not self.untagged:
            # A tag that exists elsewhere is moved, not made: git tag -a alone would refuse it as existing.
            if tagged and tagged != commit:
                remedy = f"it is on commit {tagged[:12]}: move it with git tag -f -a {name}"
            elif tagged:
                remedy = f"{name} is a lightweight tag: make it annotated with git tag -f -a {name}"
            else:
                remedy = f"git tag -a {name}"
            raise Failure(f"commit {commit} has no annotated tag {name} ({remedy}); pass --untagged to build"
                          " it anyway, as the record will say")
        return "none"

    def _authenticode(self):
        """What the package steps sign with, or attach, and what the record
        says of it."""
        if self.cert:
            # osslsigncode reads the whole file: it gets the password alone.
            password = os.path.join(self.work, "password")
            fd = os.open(password, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            with os.fdopen(fd, "wb") as file:
                file.write(self._password() + b"\n")
            record = f"signed (Authenticode, with {quoted(os.path.basename(self.cert))}" + (
                f", time-stamped by {self.timestamp})" if self.timestamp else ")")
            return {"TESSERA_AUTHENTICODE_CERT": self.cert, "TESSERA_AUTHENTICODE_PASSWORD_FILE": password,
                    "TESSERA_AUTHENTICODE_TIMESTAMP": self.timestamp}, record
        if self.signatures:
            return {"TESSERA_AUTHENTICODE_SIGNATURES": self.signatures}, "published signatures attached"
        return {}, "unsigned"

    def _step(self, env, preset, what, command):
        """A build step, its output in its preset's log. A failed step shows
        the lines from its first error on, as the tool wrote them, and keeps
        the log, with the files it names in the build folder (CMake's
        CMakeError.log), which goes."""
        log = os.path.join(self.work, f"{preset}.log")
        if run_logged(command, log, env=dict(env, TMPDIR=os.path.join(self.work, "tmp")), cwd=ROOT) == 0:
            return
        with open(log, encoding="utf-8", errors="replace") as file:
            text = file.read()
        lines = text.splitlines()
        first = next((i for i, line in enumerate(lines) if re.search(r"CMake Error|error:|Error:|failed:", line)),
                     next((i for i, line in enumerate(lines) if line.startswith("FAILED: ")), max(len(lines) - 20, 0)))
        shown = [line for line in lines[first:] if not re.match(r"\[[0-9]+/[0-9]+\] ", line)][:20]
        named = dict.fromkeys(path.rstrip(".,:;)'") for path in re.findall(re.escape(self.work) + r"/[^\s\"']+", text))
        try:
            fd, kept = tempfile.mkstemp(prefix=f"{PROGRAM}-{preset}.", suffix=".log", dir=processes.temporary_root())
            with os.fdopen(fd, "w", encoding="utf-8", errors="replace") as file:
                file.write(text)
                for path in named:
                    if os.path.isfile(path) and not os.path.islink(path):
                        with open(path, encoding="utf-8", errors="replace") as part:
                            file.write(f"\n== {path}, which the build folder held\n{part.read()}")
            kept = f"its whole log is kept in {quoted(kept)}"
        except OSError as error:
            kept = f"its log could not be kept ({error.strerror})"
        raise Failure(f"the {preset} build failed ({what}); {kept}", detail=["  " + line[:300] for line in shown])

    def _gather(self, build, preset, dist):
        listed = os.path.join(build, "artifacts.txt")
        if not os.path.isfile(listed) or os.path.getsize(listed) == 0:
            raise Failure(f"the {preset} build is for a platform that packaging/artifacts.txt has no rows for")
        packages = os.path.join(build, "packages")
        with open(listed, encoding="utf-8") as file:
            for line in file:
                kind, name = line.rstrip("\n").split("\t")[:2]
                if kind == "authenticode" and not (self.cert or self.signatures):
                    continue
                if os.path.exists(os.path.join(dist, name)):
                    raise Failure(f"packaging/artifacts.txt names {name} twice")
                if not os.path.isfile(os.path.join(packages, name)):
                    raise Failure(f"the {preset} build made no {name}, which packaging/artifacts.txt lists; its"
                                  f" packages: {' '.join(sorted(os.listdir(packages)))}")
                shutil.copy2(os.path.join(packages, name), dist)

    def _record(self, version, commit, tree, tag, checksums, authenticode, epoch, compilers, env, dist, hashes):
        """The record of the build: "Key: value" lines, a list continued on
        indented lines."""
        vendor = output_of("dpkg-vendor", "--query", "Vendor")
        distribution = "unknown"
        try:
            with open("/etc/os-release", encoding="utf-8") as file:
                for line in file:
                    if line.startswith("PRETTY_NAME="):
                        distribution = line.split("=", 1)[1].strip().strip('"') or "unknown"
        except OSError:
            pass
        record = Record([
            ("Format", FORMAT), ("Source", SOURCE), ("Version", version), ("Commit", commit), ("Tree", tree),
            ("Tag", tag), ("Checksums-Signature", checksums), ("Authenticode", authenticode),
            ("Source-Date-Epoch", epoch), ("Build-Origin", vendor[1].strip() if vendor[0] == 0 else "unknown"),
            ("Build-Distribution", distribution), ("Build-Architecture", toolchain.architecture()),
            ("Build-Environment", f"LC_ALL=C, umask 0022; cleared: {' '.join(self.cleared) or 'none were set'}"),
            ("Build-Path", env.get("PATH", ""))])
        versions = []
        for path, _ in compilers:
            first = output_of(path, "--version")[1].splitlines()[:1]
            versions.append(f"{os.path.realpath(path)} ({first[0] if first else ''})")
        record.add("Compilers", versions)
        python = output_of(self.python, "-c", "import platform, sys; print(sys.executable, platform.python_version())")
        record.add("Python", python[1].strip())
        record.add("Installed-Build-Depends", [line[1:] for line in toolchain.build_depends(compilers, self.uses)])
        record.add("Checksums-Sha256", [f"{hashes[name]} {os.path.getsize(os.path.join(dist, name))} {name}"
                                        for name in sorted(hashes, key=os.fsencode)])
        return record.text()

    def close(self):
        for folder in (self.work, self.keys_home):
            if folder:
                shutil.rmtree(folder, ignore_errors=True)


# The domains kept for examples and tests (RFC 2606, RFC 6761), which no
# published release can live under.
PLACEHOLDER_DOMAINS = ("example.com", "example.net", "example.org", "example", "invalid", "test", "localhost")


def placeholder_addresses(facts):
    """The addresses a release's manifests carry that lie under a domain
    kept for examples, such as the repository's own https://example.org."""
    found = []
    for fact in ("TESSERA_HOMEPAGE", "TESSERA_DOWNLOAD_URL", "TESSERA_LICENSE_URL", "TESSERA_NEWS_URL"):
        host = (urllib.parse.urlsplit(facts.get(fact, "")).hostname or "").rstrip(".")
        if any(host == domain or host.endswith("." + domain) for domain in PLACEHOLDER_DOMAINS):
            found.append(facts[fact])
    return found


def _facts(build):
    facts = {}
    with open(os.path.join(build, "release_facts.txt"), encoding="utf-8") as file:
        for line in file:
            key, _, value = line.rstrip("\n").partition("=")
            facts[key] = value
    return facts


def main(arguments):
    build = Build(arguments)
    built = False
    try:
        status = build.run()
        built = True
        return status
    finally:
        # Whatever ends the build, the clean-up is whole: an interrupt now
        # neither leaves the work folder nor takes the place of a failure.
        hold_signals()
        if not built:
            build.out.abandon()
        build.close()

