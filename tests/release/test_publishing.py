"""The rule of what apt, rpm, pacman and scoop publish, on a fabricated
release signed by a throw-away key: only a release a trusted key signed,
each package holding its name's version and the release's; never a
version older than the published one, nor OUT inside any release folder
or another user's; and the part that signs, one the published keyring
holds; KEYS lists the signing subkeys. Then the commands themselves, in
this process: their usage errors, and the table of what they refuse
before any packaging tool runs, on copies of a release holding the
smallest package of each repository: what needs the fixture's real
release, or root, stays in check_publishing.sh."""

import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "release"))
sys.dont_write_bytecode = True

from release_case import (Workspace, gnupg_work, gpg, keys_made_in_2020, make_release, needs, path_without,  # noqa: E402
                          sha256)
from tessera_release import keys_file  # noqa: E402
from tessera_release.facts import Failure  # noqa: E402
from tessera_release.keys_file import lines_for  # noqa: E402
from tessera_release.openpgp import Keys, SigningKey  # noqa: E402
from tessera_release.publishing import Release, check_out, check_owner, holds_signing_key, not_older  # noqa: E402

RECORD = "Format: 1.0\nSource: tessera\nVersion: 1.0.0.0\nSource-Date-Epoch: 1600000000\n"


def fingerprints(who):
    listing = gpg("--with-colons", "--list-keys", f"{who}@invalid").decode()
    return [line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:")]


@unittest.skipUnless(shutil.which("gpg") and shutil.which("gpgv"), "SKIPPED: needs gpg and gpgv (apt-get install gnupg)")
class PublishingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work, _ = gnupg_work(cls)
        # project: a primary that signs, made in 2020, and a signing
        # subkey added a month later; stranger, a key of nobody's trust.
        keys_made_in_2020("sign,cert", "project", "stranger")
        cls.primary = fingerprints("project")[0]
        gpg("--faked-system-time", "20200201T000000", "--quick-add-key", cls.primary, "ed25519", "sign", "never")
        cls.subkey = fingerprints("project")[-1]
        cls.project = cls.keys("project")
        cls.stranger = cls.keys("stranger")
        cls.release = os.path.join(cls.work, "release")
        os.mkdir(cls.release)
        cls.write("tessera-1.0.0.0.buildinfo", RECORD)
        cls.write("tessera.json", "{}")
        with open(os.path.join(cls.release, "tessera.json"), "rb") as file:
            cls.write("SHA256SUMS", f"{hashlib.sha256(file.read()).hexdigest()}  tessera.json\n")
        gpg("--local-user", f"{cls.primary}!", "--armor", "--detach-sign", "--output",
            os.path.join(cls.release, "SHA256SUMS.asc"), os.path.join(cls.release, "SHA256SUMS"))

    @classmethod
    def keys(cls, who, *options):
        return Keys(gpg("--export", *options, f"{who}@invalid"), os.path.join(cls.work, f"keys-{who}"), who, one=False)

    @classmethod
    def write(cls, name, text, folder=None):
        with open(os.path.join(folder or cls.release, name), "w", encoding="utf-8") as file:
            file.write(text)

    @unittest.skipUnless(shutil.which("strace"), "SKIPPED: needs strace (apt-get install strace)")
    def test_scoop_interrupted_while_writing_leaves_nothing(self):
        # The manifest of the release's version, signed; the signal sent by
        # strace as the new manifest is renamed into the bucket it made.
        release = os.path.join(self.work, "scoop release")
        shutil.copytree(self.release, release)
        self.write("tessera.json", '{"version": "1.0.0.0"}', release)
        with open(os.path.join(release, "tessera.json"), "rb") as file:
            self.write("SHA256SUMS", f"{hashlib.sha256(file.read()).hexdigest()}  tessera.json\n", release)
        os.remove(os.path.join(release, "SHA256SUMS.asc"))
        gpg("--local-user", f"{self.primary}!", "--armor", "--detach-sign", "--output",
            os.path.join(release, "SHA256SUMS.asc"), os.path.join(release, "SHA256SUMS"))
        key = os.path.join(self.work, "project.gpg")
        with open(key, "wb") as file:
            file.write(gpg("--export", "project@invalid"))
        out = os.path.join(self.work, "bucket out")
        program = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "release", "tessera-release")
        # As it makes the bucket (OUT made just before), and once the new
        # manifest is written beside its place.
        for calls, path in (("mkdir,mkdirat", os.path.join(out, "bucket")), ("chmod,fchmodat", None)):
            with self.subTest(calls):
                only = ["-P", path] if path else []
                done = subprocess.run(["strace", "-qq", "-f", "-o", "/dev/null", *only, "-e", f"trace={calls}", "-e",
                                       f"inject={calls}:signal=INT:when=1", program, "scoop", "--key", key, out,
                                       release], capture_output=True, text=True, stdin=subprocess.DEVNULL, check=False)
                self.assertEqual((done.returncode, done.stderr), (130, "tessera-release: interrupted\n"))
                self.assertFalse(os.path.lexists(out), "what it made of the bucket was left")

    def test_only_a_release_a_trusted_key_signed(self):
        self.assertEqual(Release(self.release, self.project, "the key given").verdict,
                         f"signed by {self.primary}, the key given")
        with self.assertRaises(Failure) as refused:
            Release(self.release, self.stranger, "a key in KEYS at 0123456789ab")
        self.assertIn("not a good signature of SHA256SUMS by stranger", str(refused.exception))

    def test_a_release_of_another_record(self):
        for name, record in (("another source", RECORD.replace("tessera", "other")),
                             ("no version", RECORD.replace("Version: 1.0.0.0\n", ""))):
            with self.subTest(name):
                copy = os.path.join(self.work, name)
                shutil.copytree(self.release, copy)
                self.write("tessera-1.0.0.0.buildinfo", record, copy)
                with self.assertRaises(Failure) as refused:
                    Release(copy, self.project, "the key given")
                self.assertIn("record is not of a release of tessera with its version", str(refused.exception))

    def test_each_package_holds_its_name_and_the_release_version(self):
        release = Release(self.release, self.project, "the key given")
        name = "tessera_1.0.0.0_amd64.deb"
        for case, holds, reason in (
            ("its own", ("tessera", "1.0.0.0", name), None),
            ("another version under its name", ("tessera", "1.0.1.0", "tessera_1.0.1.0_amd64.deb"),
             "another package than its name says"),
            ("another architecture under its name", ("tessera", "1.0.0.0", "tessera_1.0.0.0_arm64.deb"),
             "another package than its name says"),
            ("another version than the release's", ("tessera", "1.0.1.0", name),
             "holds tessera 1.0.1.0, not the release's tessera 1.0.0.0"),
            ("another package", ("other", "1.0.0.0", name), "holds other 1.0.0.0, not the release's tessera"),
        ):
            with self.subTest(case):
                if reason is None:
                    release.check_package(name, holds)
                    continue
                with self.assertRaises(Failure) as refused:
                    release.check_package(name, holds)
                self.assertIn(reason, str(refused.exception))

    def test_never_older_than_published(self):
        for published, given, refused in (("1.0.10.0", "1.0.9.0", True), ("1.0.9.0", "1.0.10.0", False),
                                          ("1.1.0.0", "1.0.0.0", True), ("1.0.0.0", "1.0.0.0", False),
                                          (None, "1.0.0.0", False)):
            with self.subTest(f"{published} published, {given} given"):
                if not refused:
                    not_older(published, given, "OUT")
                    continue
                with self.assertRaises(Failure) as said:
                    not_older(published, given, "OUT")
                self.assertIn(f"OUT publishes {published}, newer than {given}", str(said.exception))

    def test_never_inside_a_release(self):
        other = os.path.join(self.work, "other-release")
        shutil.copytree(self.release, other, dirs_exist_ok=True)
        for case, out, releases, reason in (
            ("a release given", self.release, [self.release], "is a release folder given, or inside one"),
            ("inside a release not given", os.path.join(other, "deep", "repo"), [self.release],
             f"is inside {other}, a release folder"),
            ("beside the releases", os.path.join(self.work, "repo"), [self.release, other], None),
        ):
            with self.subTest(case):
                if reason is None:
                    check_out(out, releases)
                    continue
                with self.assertRaises(Failure) as refused:
                    check_out(out, releases)
                self.assertIn(reason, str(refused.exception))

    @unittest.skipUnless(os.geteuid() == 0, "SKIPPED: another user's folder needs root, to give it away")
    def test_never_into_another_users_folder(self):
        theirs = tempfile.mkdtemp(dir=self.work)
        check_owner([theirs, os.path.join(theirs, "absent")], "scoop")
        os.chown(theirs, 65534, 65534)
        with self.assertRaises(Failure) as refused:
            check_owner([theirs], "scoop")
        self.assertIn("belongs to another user than you", str(refused.exception))

    def test_the_signing_key_is_trusted(self):
        key = SigningKey("project@invalid")
        holds_signing_key(self.project, "a key in KEYS at 0123456789ab", key)
        with self.assertRaises(Failure) as refused:
            holds_signing_key(self.stranger, "a key in KEYS at 0123456789ab", key)
        self.assertIn(f"KEYS at 0123456789ab does not hold {self.primary}", str(refused.exception))

    def test_keys_lists_the_signing_subkeys(self):
        """KEYS gets each signing subkey's fingerprint beside its primary's,
        since dnf names the subkey that signed."""
        lines = lines_for(SigningKey("project@invalid")).splitlines()
        self.assertEqual(lines[:2], [f"  {self.primary}", f"    signing subkey {self.subkey}"])

    def test_the_part_users_hold_signs(self):
        """The oldest usable part the published keyring holds signs; where it
        holds none, the newest, said by prefer's False."""
        for case, held, found, part in (
            ("the subkey only published", {self.subkey: self.project.parts[self.subkey]}, True, self.subkey),
            ("both published", self.project.parts, True, self.primary),
            ("none published", {}, False, self.subkey),
        ):
            with self.subTest(case):
                key = SigningKey("project@invalid")
                self.assertEqual(key.newest, self.subkey)
                self.assertEqual(key.prefer(held), found)
                self.assertEqual(key.part, part)


VERSION, NEXT = "1.0.0.0", "1.0.1.0"
# The name each repository publishes its package of a version under.
PACKAGE_NAMES = {"apt": "tessera_{}_amd64.deb", "rpm": "tessera-{}-1.x86_64.rpm",
                 "pacman": "tessera-{}-1-x86_64.pkg.tar.zst"}
REPOSITORIES = tuple(PACKAGE_NAMES)
USES = REPOSITORIES + ("scoop",)


def package(use, version, folder):
    """The bytes of the smallest package USE takes, of tessera VERSION, made
    in FOLDER: nothing in it but the fields that name it."""
    tree = os.path.join(folder, f"{use}-{version}")
    name = os.path.join(folder, PACKAGE_NAMES[use].format(version))
    if use == "apt":
        os.makedirs(os.path.join(tree, "DEBIAN"))
        with open(os.path.join(tree, "DEBIAN", "control"), "w", encoding="utf-8") as file:
            file.write(f"Package: tessera\nVersion: {version}\nArchitecture: amd64\nMaintainer: t <t@invalid>\n"
                       "Description: a package that names a version\n")
        command = ["dpkg-deb", "--root-owner-group", "-Zgzip", "--build", tree, name]
    elif use == "rpm":
        os.makedirs(tree)
        with open(os.path.join(tree, "tessera.spec"), "w", encoding="utf-8") as file:
            file.write(f"Name: tessera\nVersion: {version}\nRelease: 1\nSummary: a package that names a version\n"
                       "License: MIT\nBuildArch: x86_64\n%description\nA package that names a version.\n%files\n")
        command = ["rpmbuild", "-bb", "--quiet", "--define", f"_topdir {tree}", "--define", f"_tmppath {tree}",
                   "--define", f"_rpmfilename {os.path.basename(name)}", "--define", f"_rpmdir {folder}",
                   os.path.join(tree, "tessera.spec")]
    else:
        os.makedirs(tree)
        with open(os.path.join(tree, ".PKGINFO"), "w", encoding="utf-8") as file:
            file.write(f"pkgname = tessera\npkgver = {version}-1\narch = x86_64\n")
        command = ["bsdtar", "--zstd", "-cf", name, "-C", tree, ".PKGINFO"]
    subprocess.run(command, check=True, capture_output=True)
    with open(name, "rb") as file:
        return file.read()


def manifest(version):
    return json.dumps({"version": version}).encode("utf-8")


def sign(release, who="release"):
    gpg("--yes", "--local-user", f"{who}@invalid", "--armor", "--detach-sign", "--output",
        os.path.join(release, "SHA256SUMS.asc"), os.path.join(release, "SHA256SUMS"))


def relist(release, name):
    """RELEASE's SHA256SUMS lists NAME with its hash now, and is signed
    again by the release key, as a misled key holder would."""
    sums = os.path.join(release, "SHA256SUMS")
    with open(sums, encoding="utf-8") as file:
        listed = {line[66:].rstrip("\n"): line[:64] for line in file}
    with open(os.path.join(release, name), "rb") as file:
        listed[name] = sha256(file.read())
    with open(sums, "w", encoding="utf-8") as file:
        file.write("".join(f"{digest}  {listed_name}\n"
                           for listed_name, digest in sorted(listed.items(), key=lambda item: item[0].encode())))
    sign(release)


def snapshot(folder):
    """Every entry under FOLDER, with a link's target, a file's hash or
    another entry's kind: never opening what is not a plain file."""
    seen = []
    for top, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(top, name)
            mode = os.lstat(path).st_mode
            if stat.S_ISLNK(mode):
                what = os.readlink(path)
            elif stat.S_ISREG(mode):
                with open(path, "rb") as file:
                    what = sha256(file.read())
            else:
                what = stat.S_IFMT(mode)
            seen.append((os.path.relpath(path, folder), what))
    return sorted(seen)


class Case:
    """One case of USE run in FOLDER: the copy of the release in it, OUT
    beside it, MADE (what the test made once: the key files, the late
    signature, the next version's packages), the FIFO the change made, if
    any, and the checkout whose KEYS counts (ROOT) and the environment the
    command is given (ENV), where the change sets them."""

    def __init__(self, folder, use, made):
        self.folder, self.use, self.made = folder, use, made
        self.release, self.out = os.path.join(folder, "release"), os.path.join(folder, "out")
        self.root, self.env = made.keyed, None
        self.signature = os.path.join(self.release, "SHA256SUMS.asc")
        self.this = PACKAGE_NAMES.get(use, "").format(VERSION)
        self.that = PACKAGE_NAMES.get(use, "").format(NEXT)

    def at(self, *names):
        return os.path.join(self.folder, *names)

    def write(self, path, data):
        with open(path, "wb") as file:
            file.write(data)


def unsigned(case):
    os.remove(case.signature)


def fifo_signature(case):
    os.remove(case.signature)
    os.mkfifo(case.signature)


def linked_signature(case):
    os.rename(case.signature, case.at("asc"))
    os.symlink(case.at("asc"), case.signature)


def empty_signature(case):
    case.write(case.signature, b"")


def by_other(case):
    sign(case.release, "other")


def signed_late(case):
    case.write(case.signature, case.made.late)


def out_at(*names):
    def change(case):
        case.out = case.at(*names)
    return change


def out_in_another_release(case):
    shutil.copytree(case.release, case.at("other"), symlinks=True)
    case.out = case.at("other", "repo")


def next_under_its_name(case):
    case.write(os.path.join(case.release, case.this), case.made.next_packages[case.use])
    relist(case.release, case.this)


def next_beside(case):
    case.write(os.path.join(case.release, case.that), case.made.next_packages[case.use])
    relist(case.release, case.that)


def bucket_of_next(case):
    os.makedirs(case.at("out", "bucket"))
    case.write(case.at("out", "bucket", "tessera.json"), manifest(NEXT))


def out_dangling(case):
    os.symlink(case.at("nowhere"), case.out)


def bucket_to_another_release(case):
    os.mkdir(case.out)
    shutil.copytree(case.release, case.at("other"), symlinks=True)
    os.symlink("../other", case.at("out", "bucket"))


def as_built(case):
    pass


def without(name):
    def change(case):
        os.remove(os.path.join(case.release, name))
    return change


def record_without_epoch(case):
    case.write(os.path.join(case.release, "tessera-1.0.0.0.buildinfo"),
               RECORD.replace("Source-Date-Epoch: 1600000000\n", "").encode())


def keys_without_a_key(case):
    case.root = case.made.keyless


def manifest_of(data, listed=True):
    """tessera.json made DATA, listed in SHA256SUMS again or not."""
    def change(case):
        case.write(os.path.join(case.release, "tessera.json"), data)
        if listed:
            relist(case.release, "tessera.json")
    return change


def manifest_linked(case):
    os.rename(os.path.join(case.release, "tessera.json"), case.at("tessera.json"))
    os.symlink(case.at("tessera.json"), os.path.join(case.release, "tessera.json"))


def manifest_unlisted(case):
    sums = os.path.join(case.release, "SHA256SUMS")
    with open(sums, encoding="utf-8") as file:
        kept = [line for line in file if not line.endswith("  tessera.json\n")]
    with open(sums, "w", encoding="utf-8") as file:
        file.write("".join(kept))
    sign(case.release)


def without_gpg(case):
    case.env = {"PATH": path_without(case.at("bin"), "gpg", "gpgv")}


def out_where_no_folder_can_be_made(case):
    # sysfs takes a folder from no one, root included.
    case.out = "/sys/tessera-out"


def bucket_holding(data):
    """OUT/bucket/tessera.json made DATA, or a folder for None."""
    def change(case):
        os.makedirs(case.at("out", "bucket"))
        if data is None:
            os.mkdir(case.at("out", "bucket", "tessera.json"))
        else:
            case.write(case.at("out", "bucket", "tessera.json"), data)
    return change


def given(who):
    """The command with WHO's key given with --key, and signing."""
    def command(case):
        if case.use == "scoop":
            return ["scoop", "--key", case.made.keys[who], case.out, case.release]
        return [case.use, "--sign", f"{who}@invalid", "--key", case.made.keys[who], case.out, case.release]
    return command


def key_a_folder(case):
    command = GIVEN(case)
    command[command.index("--key") + 1] = case.release
    return command


def key_of(name):
    """The command, its --key the case folder's NAME."""
    def command(case):
        made = GIVEN(case)
        made[made.index("--key") + 1] = os.path.join(case.folder, name)
        return made
    return command


def by_keys(signer):
    """The command without --key, so that KEYS is trusted; SIGNER's key
    signs, where the command signs."""
    def command(case):
        if case.use == "build":
            return ["build", "--sign", f"{signer}@invalid", case.out]
        return [case.use, *(["--sign", f"{signer}@invalid"] if signer else []), case.out, case.release]
    return command


# The usage errors, said before anything is read: a case's name, the
# commands, the operands and options after the command, and the first
# line on standard error after the program's name.
BOTH = "an OUT and a RELEASE_DIR are needed, both not empty"
USAGE_ERRORS = (
    ("no --sign", REPOSITORIES, ["out", "release"], "--sign KEYID is needed: the repository is taken only signed"),
    ("no RELEASE_DIR", REPOSITORIES, ["--sign", "k", "out"], "an OUT and at least one RELEASE_DIR are needed"),
    ("no RELEASE_DIR", ("scoop",), ["out"], f"{BOTH} (given: 1)"),
    ("an empty OUT", REPOSITORIES, ["--sign", "k", "", "release"], "OUT is an empty name"),
    ("an empty OUT", ("scoop",), ["", "release"], f"{BOTH} (given: 2)"),
    ("an empty RELEASE_DIR", REPOSITORIES, ["--sign", "k", "out", "release", ""], "RELEASE_DIR is an empty name"),
    ("an empty --key", REPOSITORIES, ["--sign", "k", "--key", "", "out", "release"], "--key needs a file"),
    ("an empty --key", ("scoop",), ["--key", "", "out", "release"], "--key needs a file"),
)


class UsageTest(Workspace):
    def test_said_with_the_usage_line_and_nothing_written(self):
        os.mkdir(self.path("release"))
        for name, uses, argv, words in USAGE_ERRORS:
            for use in uses:
                with self.subTest(f"{use}, {name}"):
                    ran = self.main(use, *argv)
                    self.assertEqual((ran.status, ran.err_lines[0]), (2, f"tessera-release: {words}"), ran)
                    self.assertTrue(ran.err_lines[1].startswith(f"usage: tessera-release {use} "), ran)
                    self.assertEqual(sorted(os.listdir(self.top)), ["release", "tmp"])
                    self.assertLeftNothing()


# The refusals that come before any packaging tool runs: a case's name,
# the commands it is run with, its change to a copy of the release, the
# command, and the pattern of its last line on standard error (%(this)s
# and %(that)s: the command's package of the release's version and of the
# next; %(other)s: the other key).
KEYS_AT = "KEYS at [0-9a-f]{12}"
GIVEN = given("release")
REFUSALS = (
    ("no SHA256SUMS.asc", USES, unsigned, GIVEN, r"has no SHA256SUMS\.asc: only a"),
    ("SHA256SUMS.asc a FIFO", USES, fifo_signature, GIVEN, r"SHA256SUMS\.asc is a FIFO"),
    ("SHA256SUMS.asc a link", USES, linked_signature, GIVEN, r"SHA256SUMS\.asc is a symbolic link"),
    ("SHA256SUMS.asc empty", USES, empty_signature, GIVEN, "not a good signature of SHA256SUMS"),
    ("signed by another key", USES, by_other, GIVEN, "not a good signature of SHA256SUMS"),
    ("OUT the release", USES, out_at("release"), GIVEN, "is the release folder|is a release folder given"),
    ("OUT inside the release", USES, out_at("release", "repo"), GIVEN, "inside (it|one)"),
    ("OUT inside a release not given", USES, out_in_another_release, GIVEN, "is inside .*other, a release folder"),
    ("a release signed by a key not in KEYS", REPOSITORIES, by_other, by_keys("other"),
     f"{KEYS_AT} does not hold %(other)s, the key other@invalid"),
    ("a release signed by another key than KEYS'", REPOSITORIES, by_other, by_keys("release"),
     f"not a good signature of SHA256SUMS by the keys in {KEYS_AT}"),
    ("a release signed by a key not in KEYS", ("scoop",), by_other, by_keys(None),
     f"not a good signature of SHA256SUMS by the keys in {KEYS_AT}"),
    ("a package holding another version than its name", REPOSITORIES, next_under_its_name, GIVEN,
     "%(this)s holds .*%(that)s.*, another package than its name says"),
    ("another version's package in the release", REPOSITORIES, next_beside, GIVEN,
     f"%(that)s holds tessera {re.escape(NEXT)}, not the release's tessera {re.escape(VERSION)}"),
    ("a release older than the bucket's", ("scoop",), bucket_of_next, GIVEN,
     f"publishes {re.escape(NEXT)}, newer than {re.escape(VERSION)}"),
    ("OUT a dangling link", ("scoop",), out_dangling, GIVEN, "link to nothing|exists and is not a folder"),
    ("OUT/bucket a link to another release", ("scoop",), bucket_to_another_release, GIVEN,
     "bucket is a symbolic link"),
    ("signed after its subkey expired", USES, signed_late, given("aged"),
     "made on 2020-09-01, after its signing subkey expired on 2020-08-15"),
    ("--sign, a key KEYS does not hold", ("build",), as_built, by_keys("other"),
     f"{KEYS_AT} does not hold %(other)s"),
    ("--sign, a key whose signing subkey the key given lacks", REPOSITORIES, as_built, given("grown"),
     "the key given does not hold [0-9A-F]{40}, the part of grown@invalid that signs: add the key as it is now"),
    ("--key a folder", USES, as_built, key_a_folder, "cannot read the key .*/release: it is a folder, not a plain file;"
     " not read$"),
    ("--key absent", USES, as_built, key_of("nothing"), "cannot read the key .*/nothing: it is absent, not a plain"
     " file; not read$"),
    ("--key not a key", USES, as_built, key_of("release/tessera.json"), "is not a list of OpenPGP public keys$"),
    ("KEYS holding no key", REPOSITORIES, keys_without_a_key, by_keys("release"),
     f"{KEYS_AT} holds no key, so no release can be published"),
    ("KEYS holding no key", ("scoop",), keys_without_a_key, by_keys(None),
     f"{KEYS_AT} holds no key, so no release can be published"),
    ("no SHA256SUMS", REPOSITORIES, without("SHA256SUMS"), GIVEN, r"is not a release folder \(no SHA256SUMS\)$"),
    ("no SHA256SUMS", ("scoop",), without("SHA256SUMS"), GIVEN, r"has no SHA256SUMS \(is it a release folder\?\)$"),
    ("no record", USES, without("tessera-1.0.0.0.buildinfo"), GIVEN, r"holds no one \.buildinfo record$"),
    ("a record without its time", USES, record_without_epoch, GIVEN, "has no record with its Source-Date-Epoch$"),
    ("no tessera.json", ("scoop",), without("tessera.json"), GIVEN, r"release has no tessera\.json$"),
    ("tessera.json a link", ("scoop",), manifest_linked, GIVEN, r"/release: tessera\.json is a symbolic link"),
    ("tessera.json without a version", ("scoop",), manifest_of(b'{"name": "tessera"}'), GIVEN,
     r"tessera\.json is not a Scoop manifest \(JSON with a version\)$"),
    ("tessera.json of another version", ("scoop",), manifest_of(manifest(NEXT)), GIVEN,
     f"tessera\\.json is the manifest of {re.escape(NEXT)}, not of the release's {re.escape(VERSION)}$"),
    ("tessera.json not the file listed", ("scoop",), manifest_of(manifest(VERSION) + b"\n", listed=False), GIVEN,
     r"tessera\.json is not the file SHA256SUMS lists$"),
    ("tessera.json not listed", ("scoop",), manifest_unlisted, GIVEN, r"SHA256SUMS does not list tessera\.json$"),
    ("without gpg", ("scoop",), without_gpg, GIVEN, "missing: .*apt-get install gnupg gpgv$"),
    ("OUT/bucket/tessera.json a folder", ("scoop",), bucket_holding(None), GIVEN,
     r"bucket/tessera\.json exists and is not a plain file$"),
    ("OUT/bucket/tessera.json too large", ("scoop",), bucket_holding(b" " * (2 << 20)), GIVEN,
     r"bucket: tessera\.json is larger than 1048576 bytes; not read$"),
    ("OUT/bucket/tessera.json other bytes of the version", ("scoop",), bucket_holding(manifest(VERSION) + b"\n"),
     GIVEN, f"is another manifest of {re.escape(VERSION)} than the release's: a published version keeps its bytes$"),
    ("OUT where no folder can be made", ("scoop",), out_where_no_folder_can_be_made, GIVEN,
     r"^tessera-release: cannot write /sys/tessera-out/bucket/tessera\.json: \w"),
)


@needs("gpg", "gpgv", "git", "dpkg-deb", "rpmbuild", "bsdtar")
class RefusalsTest(Workspace):
    """Each refusal on a copy of a release signed by the release key,
    holding a package for each repository, and tessera.json: status 1,
    one line (build's after the lines to add to KEYS), and nothing
    written, changed or left. KEYS, for the commands without --key, is
    that of a checkout whose HEAD holds the release key, or, where a case
    says, of one whose KEYS holds no key."""

    @classmethod
    def setUpClass(cls):
        cls.work, _ = gnupg_work(cls)
        keys_made_in_2020("sign", "release", "other")
        cls.other = fingerprints("other")[0]
        packages = os.path.join(cls.work, "packages")
        os.mkdir(packages)
        cls.next_packages = {use: package(use, NEXT, packages) for use in REPOSITORIES}
        files = {PACKAGE_NAMES[use].format(VERSION): package(use, VERSION, packages) for use in REPOSITORIES}
        files["tessera.json"] = manifest(VERSION)
        cls.release = make_release(os.path.join(cls.work, "release"), RECORD, files)
        sign(cls.release)
        # aged: a key whose subkey "old" expires at the end of 2020; "late"
        # signs in September 2020, after the expiry its later binding gives
        # it (August); "now" is its valid signing subkey.
        gpg("--faked-system-time", "20200101T000000", "--quick-gen-key", "aged <aged@invalid>", "ed25519", "cert",
            "never")
        aged = fingerprints("aged")[0]
        gpg("--faked-system-time", "20200101T000000", "--quick-add-key", aged, "ed25519", "sign", "2021-01-01")
        gpg("--faked-system-time", "20200101T000000", "--quick-add-key", aged, "ed25519", "sign", "never")
        late = fingerprints("aged")[-1]
        gpg("--faked-system-time", "20200201T000000", "--quick-add-key", aged, "ed25519", "sign", "never")
        cls.late = gpg("--faked-system-time", "20200901T000000", "--local-user", f"{late}!", "--armor",
                       "--detach-sign", "--output", "-", os.path.join(cls.release, "SHA256SUMS"))
        gpg("--faked-system-time", "20200801T000000", "--quick-set-expire", aged, "2020-08-15", late)
        cls.keys = {}
        for who in ("release", "aged", "grown"):
            if who == "grown":  # the key given is its key before its signing subkey was added
                gpg("--faked-system-time", "20200101T000000", "--quick-gen-key", "grown <grown@invalid>", "ed25519",
                    "sign", "never")
            cls.keys[who] = os.path.join(cls.work, f"{who}.gpg")
            with open(cls.keys[who], "wb") as file:
                file.write(gpg("--export", f"{who}@invalid"))
        gpg("--faked-system-time", "20200201T000000", "--quick-add-key", fingerprints("grown")[0], "ed25519", "sign",
            "never")
        cls.keyed = cls.checkout("keyed", f"\n  {fingerprints('release')[0]}\n\n".encode("ascii") +
                                 gpg("--armor", "--export", "--export-options", "export-minimal", "release@invalid"))
        cls.keyless = cls.checkout("keyless", b"The project's keys, once it has one.\n")

    @classmethod
    def checkout(cls, name, keys):
        """A git checkout NAME whose HEAD holds KEYS as its KEYS."""
        folder = os.path.join(cls.work, name)
        os.mkdir(folder)
        with open(os.path.join(folder, "KEYS"), "wb") as file:
            file.write(keys)
        for step in (["init", "--quiet"], ["add", "KEYS"],
                     ["-c", "user.name=test", "-c", "user.email=test@invalid", "commit", "--quiet", "-m", "KEYS"]):
            subprocess.run(["git", "-C", folder, *step], check=True, capture_output=True)
        return folder

    def test_refused_in_one_line_with_nothing_written(self):
        runs = [(use, *refusal) for refusal in REFUSALS for use in refusal[1]]
        for number, (use, name, _, change, command, pattern) in enumerate(runs):
            with self.subTest(f"{use}, {name}"):
                self.requires("release" if use == "build" else use, "openpgp")
                case = Case(self.path(f"case-{number}"), use, self)
                os.mkdir(case.folder)
                shutil.copytree(self.release, case.release, symlinks=True)
                change(case)
                before = snapshot(case.folder)
                with mock.patch.object(keys_file, "ROOT", case.root):
                    ran = self.main(*command(case), cwd=case.folder, env=case.env)
                self.assertEqual(ran.status, 1, ran)
                words = {"this": re.escape(case.this), "that": re.escape(case.that), "other": self.other}
                self.assertRegex(ran.err_lines[-1] if ran.err_lines else "", pattern % words, ran)
                if use == "build":
                    self.assertIn("-----BEGIN PGP PUBLIC KEY BLOCK-----", ran.err_lines, ran)
                else:
                    self.assertEqual(len([line for line in ran.err_lines if line]), 1, ran)
                self.assertEqual(snapshot(case.folder), before, "it wrote, or changed what was there")
                self.assertLeftNothing()


if __name__ == "__main__":
    unittest.main()
