"""verify: a published release against a rebuild of its own commit.

"verified": SHA256SUMS lists, once each, exactly the files the rebuild
makes, with the rebuild's hashes; every other entry of the folder but the
record and SHA256SUMS.asc is a plain file that SHA256SUMS lists, of those
bytes; the record's Source, Version and Build-Architecture are the
rebuild's, and its Tag none or a tag of the commit; SHA256SUMS.asc, if
there is one, and any signed tag on the commit are good signatures by
the key given with --key, or else by a key of KEYS at the HEAD of the
repository this program runs from. The last line is the verdict: "verified: ..." (status 0), "NOT
verified: <what fails>" (1) or "cannot verify: <cause>" (2)."""

import os
import re
import shutil
import tempfile

from . import compare, keys_file, processes, requirements, toolchain
from .entries import NotPlain, entries, kind_of, read_bytes, read_text, sha256_of
from .facts import PROGRAM, ROOT, Failure, Usage
from .names import is_release_name, quoted, shown
from .openpgp import BadSignature, Keys
from .outdir import from_caller
from .output import say
from .processes import Interrupted, git_refusal, hold_signals, output_of, run_logged
from . import record
from .record import Record, RecordError
from .sums import Sums, is_artifact_name

_DEPENDS = re.compile(r"([a-z0-9][a-z0-9+.-]*(?::[a-z0-9-]+)?) \(= ([^ ()]+)\)")


class Cannot(Failure):
    """The check cannot be made: "cannot verify: ...", status 2."""

    def __init__(self, message):
        super().__init__(message, 2)


class NotVerified(Exception):
    """A verdict of NOT verified, naming what fails."""


def add_arguments(parser):
    parser.add_argument("--key", metavar="PUBLIC_KEY",
                        help="a public OpenPGP key, binary or armoured: SHA256SUMS.asc must be its good signature")
    parser.add_argument("--rebuilt", metavar="DIR",
                        help="compare with DIR, an existing rebuild of the same commit, instead of rebuilding")
    parser.add_argument("folder", metavar="RELEASE_DIR", nargs="*", help="the release folder")


def _folder(given, what):
    """GIVEN, a folder (a link to one is the folder), as its real path."""
    if given == "":
        raise Cannot(f"the {what} given is an empty name")
    path = os.path.realpath(from_caller(given))
    if not os.path.isdir(path):
        raise Cannot(f"no folder {quoted(given)}")
    return path


class Verification:
    def __init__(self, arguments, work):
        self.work = work
        self.keep = False
        self.origin = "its origin not checked (no --key given)"
        self.bad = []
        self.toolchain_differs = False
        if not arguments.folder:
            raise Usage("no release folder given")
        if len(arguments.folder) > 1:
            raise Usage(f"one release folder is checked at a time, not {len(arguments.folder)}")
        self.dir = _folder(arguments.folder[0], "release folder")
        self.rebuilt_dir = _folder(arguments.rebuilt, "rebuild folder") if arguments.rebuilt is not None else None
        self.key_given = arguments.key
        self.key = None

    def run(self):
        if self.key_given is not None:
            try:
                # The caller's own file: a link to it is followed.
                key_data = read_bytes(os.path.realpath(from_caller(self.key_given)), "the key")
            except NotPlain:
                raise Cannot(f"cannot read the key {quoted(self.key_given)}") from None
        missing = requirements.missing(("release",) if self.rebuilt_dir is None else ())
        if missing:
            raise Cannot(missing)
        names = entries(self.dir)
        records = [name for name in names if name.endswith(".buildinfo")]
        if "SHA256SUMS" not in names:
            raise Cannot(f"{quoted(self.dir)} has no SHA256SUMS")
        if not records:
            raise Cannot(f"{quoted(self.dir)} has no .buildinfo record")
        if len(records) > 1:
            raise Cannot(f"{quoted(self.dir)} holds {len(records)} .buildinfo records, not one: "
                         + " ".join(quoted(name) for name in records))
        self.record_name = quoted(records[0])
        sums_data = self._text("SHA256SUMS", "SHA256SUMS")
        record_data = self.record_data = self._text(records[0], self.record_name)
        if self.key_given is not None or kind_of(os.path.join(self.dir, "SHA256SUMS.asc")) != "absent":
            missing = requirements.missing(("openpgp",))
            if missing:
                raise Cannot(missing)
        home = os.path.join(self.work, "gnupg")
        if self.key_given is not None:
            self.key, self.whose = Keys(key_data, home, "the key given"), "the key given"
        elif kind_of(os.path.join(self.dir, "SHA256SUMS.asc")) != "absent":
            try:
                self.key, where = keys_file.at_head(home)
            except Failure as error:
                raise Cannot(str(error)) from None
            self.whose = f"a key in {where}"
            if self.key is None:
                self.origin = f"its origin not checked ({where} holds no key, and no --key was given)"
        else:
            self.origin = "its origin not checked (the release is not signed, and no --key was given)"
        self._origin(names, sums_data)
        claim = self._claim(record_data)
        sums = Sums(sums_data)
        if sums.crlf:
            say("note: SHA256SUMS has CR LF line ends; read as plain lines")
        self._toolchain(claim)
        repository = self._repository(claim["commit"])
        self._tags(repository, claim)
        if self.rebuilt_dir is None:
            rebuilt_dir = self._rebuild(repository, claim, self._signatures(names, sums, claim))
        else:
            # A rebuild given has its signatures attached already: the
            # release's own are compared like every other file.
            rebuilt_dir = self.rebuilt_dir
        rebuilt, rebuilt_claim = self._rebuilt(rebuilt_dir, claim)
        self._records(claim, rebuilt_claim)

        say("== every file, against the rebuild")
        if sums.faults:
            for line in sums.faults:
                say(line)
            self.bad.append("SHA256SUMS")
        present = [name for name in names if name not in ("SHA256SUMS", "SHA256SUMS.asc", records[0])]
        result = compare.compare_files(self.dir, present, sums, rebuilt)
        for line in result.lines:
            say(line)
        self.bad += result.bad
        if not self.bad:
            verdict = (f"verified: {result.identical} of {len(sums.listed)} artifacts present and identical to a"
                       f" rebuild of commit {claim['commit']} (version {claim['version']}), {self.origin}")
            if result.absent:
                verdict += "; absent, checked by their listed hashes: " + ", ".join(result.absent)
            return verdict
        if rebuilt_claim.get("version", "") != claim["version"]:
            say(f"hint: commit {claim['commit']} builds version {shown(rebuilt_claim.get('version', ''))}, not"
                f" {shown(claim['version'])}: the record names the wrong commit, or its Version was changed")
        for line in compare.hints(result, self.built, rebuilt, self.toolchain_differs, claim["commit"]):
            say(line)
        if result.differ or self.differing_claims:
            diffoscope = (f"diffoscope FILE {rebuilt_dir}/FILE shows how a file differs" if shutil.which("diffoscope")
                          else "diffoscope (apt-get install diffoscope) shows how a file differs")
            if self.rebuilt_dir is None:
                self.keep = True
                say(f"the rebuild is kept in {rebuilt_dir}; {diffoscope}")
            else:
                say(f"the rebuild is {rebuilt_dir}; {diffoscope}")
        raise NotVerified(" ".join(sorted(set(self.bad), key=os.fsencode)))

    def _text(self, name, label):
        try:
            return read_text(os.path.join(self.dir, name), label)
        except NotPlain as error:
            raise Cannot(str(error)) from None

    def _origin(self, names, sums_data):
        """The origin, before anything else: a release signed by the key
        given, or no verdict of verified."""
        asc = os.path.join(self.dir, "SHA256SUMS.asc")
        kind = kind_of(asc)
        if self.key is None:
            if kind != "absent":
                say(f"SHA256SUMS.asc: not checked: {self.origin.removeprefix('its origin not checked ')}")
            return
        say(f"== the signature of SHA256SUMS, against {self.whose}")
        if kind == "absent":
            line = "absent: the release is not signed, so its origin cannot be checked"
        else:
            try:
                signature = read_text(asc, "SHA256SUMS.asc")
                line = None
            except NotPlain as error:
                line = str(error).removeprefix("SHA256SUMS.asc is ").removeprefix("SHA256SUMS.asc ")
        if line is None:
            try:
                verdict = self.key.check(signature, sums_data, "SHA256SUMS")
                say(f"SHA256SUMS.asc: a good signature of SHA256SUMS, {verdict}, {self.whose}")
                self.origin = f"SHA256SUMS {verdict}, {self.whose}"
                return
            except BadSignature as error:
                line = str(error)
        say(f"SHA256SUMS.asc: {line}")
        raise NotVerified("SHA256SUMS.asc")

    def _claim(self, data):
        """The record's claims. It describes one build on one machine, so it
        is not itself an artifact: its facts are checked, each taken once."""
        try:
            claim = Record.read(data, self.record_name)
        except RecordError as error:
            raise Cannot(str(error)) from None
        for field in record.REQUIRED:
            if not claim.get(field):
                raise Cannot(f"{self.record_name} has no {field}")
        if claim["format"] != record.FORMAT:
            raise Cannot(f"{self.record_name} is of Format {shown(claim['format'])}; {PROGRAM} reads Format"
                         f" {record.FORMAT}")
        if not claim.is_tessera():
            raise Cannot(f"{self.record_name} is not a record of a tessera release")
        if not re.fullmatch(r"[0-9a-f]{40}", claim["commit"]):
            raise Cannot(f"{self.record_name} has no Commit of 40 hexadecimal digits")
        if not re.fullmatch(r"[0-9]+", claim["source-date-epoch"]):
            raise Cannot(f"{self.record_name} has no Source-Date-Epoch of digits")
        if claim["tree"] != "clean":
            raise Cannot(f"the release was built from a tree with uncommitted changes ({shown(claim['tree'])}):"
                         " no commit reproduces it")
        here = toolchain.architecture()
        if claim["build-architecture"] != here:
            raise Cannot(f"the release was built on {shown(claim['build-architecture'])}; this machine is {here}")
        self.packages = []
        for line in claim["installed-build-depends"].split("\n"):
            match = _DEPENDS.fullmatch(line)
            if not match:
                raise Cannot(f'{self.record_name}: Installed-Build-Depends has a line that is not " <package>'
                             f' (= <version>)": {shown(line)}')
            self.packages.append((match.group(1), match.group(2)))
        # The hashes the build itself wrote down: only the hints read them.
        self.built = {}
        for line in claim.get("checksums-sha256", "").split("\n"):
            words = line.split()
            if len(words) == 3 and re.fullmatch(r"[0-9a-fA-F]{64}", words[0]):
                self.built[words[2]] = words[0].lower()
        return claim

    def _toolchain(self, claim):
        say("== the toolchain recorded, against this machine's")
        here = toolchain.versions([name for name, _ in self.packages])
        for (name, recorded), line in zip(self.packages, here):
            match = re.fullmatch(r" [^ ]+ \(= (.*)\)", line)
            installed = match.group(1) if match else "none"
            if installed != recorded:
                say(f"warning: {name} {installed} here, {recorded} in the record; alone it does not fail the check")
                self.toolchain_differs = True
        if not self.toolchain_differs:
            say("every recorded package as recorded")

    def _repository(self, commit):
        """The repository this program sits in, and the commit in it. git
        reads it twice: here, and through upload-pack for the clone, which
        heeds only the user's own settings."""
        repository = ROOT
        # (Each git is run in a folder that exists: the caller's may not.)
        for command in (("git", "-C", repository, "rev-parse", "--git-dir"),
                        ("git", "-C", repository, "ls-remote", repository, "HEAD")):
            status, _, errors = output_of(*command)
            if status != 0:
                reason = next((line for line in errors.splitlines() if line), "").removeprefix("fatal: ")
                raise Cannot(git_refusal(errors, repository) or f"git cannot read {quoted(repository)}: {reason}")
        if output_of("git", "-C", repository, "cat-file", "-e", commit + "^{commit}")[0] != 0:
            raise Cannot(f"commit {commit} is not in {quoted(repository)}; fetch it first (git fetch origin)")
        return repository

    def _tags(self, repository, claim):
        """Each tag on the commit reported, a signed one checked against the
        key given; the record's Tag must be among them, or none."""
        commit = claim["commit"]
        say(f"== the tags on commit {commit}")
        _, listing, _ = output_of("git", "-C", repository, "for-each-ref", "--points-at", commit,
                                  "--format=%(refname:strip=2)", "refs/tags")
        tags = listing.splitlines()
        for tag in tags:
            if output_of("git", "-C", repository, "cat-file", "-t", "refs/tags/" + tag)[1].strip() != "tag":
                say(f"tag {quoted(tag)}: a lightweight tag of commit {commit}")
                continue
            text = output_of("git", "-C", repository, "cat-file", "tag", "refs/tags/" + tag)[1]
            lines = text.splitlines(keepends=True)
            start = next((i for i, line in enumerate(lines) if line == "-----BEGIN PGP SIGNATURE-----\n"), None)
            if start is None:
                say(f"tag {quoted(tag)}: annotated, not signed")
            elif self.key is None:
                say(f"tag {quoted(tag)}: annotated and signed; its signature not checked, with no key to check it by")
            else:
                payload, signature = ("".join(part).encode("utf-8", "surrogateescape")
                                      for part in (lines[:start], lines[start:]))
                try:
                    verdict = self.key.check(signature, payload, f"tag {quoted(tag)}")
                    say(f"tag {quoted(tag)}: annotated and signed, a good signature, {verdict}, {self.whose}")
                except BadSignature as error:
                    say(f"tag {quoted(tag)}: annotated and signed, but {error}")
                    self.bad.append(f"tag:{quoted(tag)}")
        if not tags:
            say(f"no tag of {quoted(repository)} points at commit {commit}")
        recorded = claim.get("tag", "none")
        if recorded != "none" and recorded not in tags:
            status, tagged, _ = output_of("git", "-C", repository, "rev-parse", "--verify", "-q",
                                          f"refs/tags/{recorded}^{{commit}}")
            if status == 0:
                say(f"{self.record_name}: its Tag {shown(recorded)} points at commit {tagged.strip()} in the"
                    f" repository, not at {commit}")
                self.bad.append(f"{self.record_name} (Tag)")
            else:
                say(f"{self.record_name}: its Tag {shown(recorded)} is not in {quoted(repository)}; fetch the tags"
                    " (git fetch --tags) to check it")
                self.origin += f"; its Tag {shown(recorded)} not checked (not in the repository)"

    def _signatures(self, names, sums, claim):
        """Where the Windows files were signed, the published signatures the
        rebuild attaches: only those of the bytes SHA256SUMS lists, since
        another one would make the signed files differ and blame them."""
        if not claim.get("authenticode", "unsigned").startswith("signed"):
            return None
        missing = requirements.missing(("authenticode",))
        if missing:
            raise Cannot(f"{missing}, to attach the signatures of the Windows files")
        folder = os.path.join(self.work, "signatures")
        os.mkdir(folder)
        refused = []
        for name in names:
            if not (name.endswith(".p7s") and is_release_name(name)):
                continue
            path = os.path.join(self.dir, name)
            kind = kind_of(path)
            if kind == "file" and name in sums.listed and _hash(path) == sums.listed[name]:
                shutil.copyfile(path, os.path.join(folder, name), follow_symlinks=False)
            elif kind != "file":
                say(f"{quoted(name)}: {kind}, not a plain file; not attached")
                refused.append(quoted(name))
            else:
                say(f"{quoted(name)}: not the signature SHA256SUMS lists; not attached")
                refused.append(quoted(name))
        if refused:
            raise NotVerified(" ".join(refused))
        # Without every signature it lists, the signed files cannot be rebuilt.
        absent = sorted(quoted(name) for name in sums.listed if name.endswith(".p7s") and name not in names)
        if absent:
            raise Cannot("the signed Windows files cannot be rebuilt without the signatures SHA256SUMS lists, and"
                         f" {quoted(self.dir)} lacks {' '.join(absent)}")
        if not os.listdir(folder):
            raise Cannot(f"the record says the Windows files were signed, but {quoted(self.dir)} holds none of their"
                         " signatures (.p7s) to attach")
        return folder

    def _rebuild(self, repository, claim, signatures):
        """The commit rebuilt, tagged or not, with the release's own time and
        its signatures attached, by the commit's own release tool."""
        commit, epoch = claim["commit"], claim["source-date-epoch"]
        say(f"== rebuilding commit {commit} with SOURCE_DATE_EPOCH={epoch}")
        source = os.path.join(self.work, "source")
        log = os.path.join(self.work, "clone.log")
        # The repository's .gitattributes keeps LF line ends; the settings
        # say so too, for a commit older than it.
        if (run_logged(["git", "-C", self.work, "-c", "core.autocrlf=false", "clone", "--quiet", "--no-local",
                        "--no-checkout", repository, source], log) != 0
                or run_logged(["git", "-C", source, "-c", "core.autocrlf=false", "checkout", "--quiet", "--detach",
                               commit], log) != 0):
            with open(log, encoding="utf-8", errors="replace") as file:
                said = next((line.rstrip("\n") for line in file if line.strip()), None)
            raise Cannot(f"git cannot check out {commit}: "
                         + (said or f"it said nothing; is {os.environ.get('TMPDIR') or '/tmp'} full?"))
        # The tag was checked above; a record older than its Tag line is of
        # a release built before tags were required.
        options = ["--untagged"] if "tag" in claim else []
        if signatures:
            options += ["--authenticode-signatures", signatures]
        rebuilt = os.path.join(self.work, "rebuilt")
        command = [os.path.join(source, "release", PROGRAM), "build"]
        log = os.path.join(self.work, "release.log")
        if run_logged([*command, *options, rebuilt], log, env=dict(os.environ, SOURCE_DATE_EPOCH=epoch)) != 0:
            self.keep = True
            with open(log, encoding="utf-8", errors="replace") as file:
                lines = [line.rstrip("\n") for line in file]
            said = next((line for line in lines if line.startswith(f"{PROGRAM}:")
                         and "cleared for the release" not in line), lines[-1] if lines else "")
            raise Cannot(f"the rebuild failed ({said}); its log is {quoted(log)}")
        return rebuilt

    def _rebuilt(self, folder, claim):
        """The rebuild's artifacts by hash, and its record."""
        rebuilt, records = {}, []
        for name in entries(folder):
            path = os.path.join(folder, name)
            if name.endswith(".buildinfo"):
                records.append(path)
            elif is_artifact_name(name):
                try:
                    rebuilt[name] = sha256_of(path)
                except NotPlain as error:
                    raise Cannot(f"the rebuild in {quoted(folder)} holds {quoted(name)}, {error}") from None
        if len(records) != 1:
            self.keep = self.rebuilt_dir is None
            raise Cannot(f"the rebuild in {quoted(folder)} made {len(records)} records, not one")
        try:
            data = read_text(records[0], "the rebuild's record")
            rebuilt_claim = Record.read(data, "the rebuild's record")
        except (NotPlain, RecordError) as error:
            raise Cannot(str(error)) from None
        if self.rebuilt_dir is not None:
            self._is_rebuild(folder, data, rebuilt_claim, rebuilt, claim["commit"])
        return rebuilt, rebuilt_claim

    def _is_rebuild(self, folder, data, rebuilt_claim, rebuilt, commit):
        """A folder given with --rebuilt is another build of the same clean
        commit, with its own record: a copy of the release, or the release
        itself, would be compared with itself, and pass whatever it holds."""
        if rebuilt_claim.get("commit") != commit:
            raise Cannot(f"{quoted(folder)} is a rebuild of commit {shown(rebuilt_claim.get('commit', 'none'))},"
                         f" not of {commit}")
        if rebuilt_claim.get("tree") != "clean":
            raise Cannot(f"{quoted(folder)} was built from a tree with uncommitted changes"
                         f" ({shown(rebuilt_claim.get('tree', 'none'))}), not from commit {commit}")
        if data == self.record_data:
            raise Cannot(f"{quoted(folder)} holds the release's own record, byte for byte: a copy of the release, not"
                         " a rebuild of it; give a rebuild, or leave out --rebuilt to make one")
        # Its files are the ones its record says the build made.
        listed = {}
        for line in rebuilt_claim.get("checksums-sha256", "").split("\n"):
            words = line.split()
            if len(words) == 3:
                listed[words[2]] = words[0].lower()
        for name, digest in rebuilt.items():
            if listed.get(name) != digest:
                raise Cannot(f"{quoted(folder)} holds {quoted(name)}, which its record does not list"
                             + (" with these bytes" if name in listed else "") + ": not the rebuild's own file")

    def _records(self, claim, rebuilt_claim):
        say("== the record, against the rebuild's")
        # Another distribution or other compilers can build other bytes:
        # said before any file's line, so that a difference reads in their
        # light.
        for field in ("Build-Distribution", "Compilers"):
            ours, theirs = claim[field.lower()], rebuilt_claim.get(field.lower(), "")
            if ours != theirs:
                say(f'warning: {field} is "{shown(ours)}" in the record, "{shown(theirs)}" here; alone it does not'
                    " fail the check")
                self.toolchain_differs = True
        differing, fields = [], []
        for field in ("Source", "Version", "Build-Architecture"):
            ours, theirs = claim[field.lower()], rebuilt_claim.get(field.lower(), "")
            if ours != theirs:
                differing.append(f'{field} "{shown(ours)}", the rebuild\'s "{shown(theirs)}"')
                fields.append(field)
        self.differing_claims = differing
        if differing:
            say(f"{self.record_name}: differs from the rebuild's record in {'; '.join(differing)}")
            self.bad.append(f"{self.record_name} ({' '.join(fields)})")
        else:
            say(f"{self.record_name}: Source, Version and Build-Architecture as the rebuild's record")


def _hash(path):
    try:
        return sha256_of(path)
    except NotPlain:
        return None


def main(arguments):
    """The verdict line and its status, whatever the moment of an interrupt:
    once the verdict is known, none is taken."""
    state = {}
    try:
        try:
            verdict, status = _verdict(arguments, state)
        except Interrupted:
            # Arrived while a verdict was being reached from a failure.
            verdict, status = "cannot verify: interrupted", 2
            if state.get("verification"):
                state["verification"].keep = False
    finally:
        # A usage error, too, leaves no temporary folder.
        hold_signals()
        verification = state.get("verification")
        if state.get("work") and not (verification and verification.keep):
            shutil.rmtree(state["work"], ignore_errors=True)
    # One line, whatever a name in it holds.
    say(verdict.replace("\n", "\\n"))
    return status


def _verdict(arguments, state):
    work = None
    verification = None
    try:
        if arguments.key == "":
            raise Usage("--key needs a file")
        root = processes.temporary_root()
        try:
            with processes.uninterrupted():
                work = state["work"] = tempfile.mkdtemp(dir=root)
        except OSError as error:
            raise Cannot(f"no temporary folder can be made in {quoted(root)}: {error.strerror}") from None
        verification = state["verification"] = Verification(arguments, work)
        verdict, status = verification.run(), 0
    except Usage:
        raise
    except NotVerified as failed:
        verdict, status = f"NOT verified: {failed}", 1
    except Failure as failure:
        verdict, status = f"cannot verify: {failure}", 2
    except Interrupted:
        verdict, status = "cannot verify: interrupted", 2
        if verification:
            verification.keep = False
    except OSError as error:
        where = f"{quoted(error.filename)}: " if error.filename else ""
        verdict, status = f"cannot verify: {where}{error.strerror}", 2
    return verdict, status

