"""What the repository commands refuse of the packages they would take, in
this process, through apt, on fabricated releases a throw-away key
signed: its tools missing; a release with no package, one dated after the
clock, a package that is no plain file, not the bytes its hash says,
other bytes under a name already taken, or with a homepage no source can
name; and an OUT whose InRelease another key signed or has no date, whose
Packages name a file outside its pool or one of no package's name, whose
pool holds a package no Packages lists, or whose keyring is too large to
read or holds a key the trusted keys lack; through pacman a package whose address no Server line
can name; through apt, rpm and pacman each tool they run after the checks
failing, as a stand-in on PATH makes it, rpm's import of the keyring of
a key replaced among them. Each is one line, status 1, OUT and the
releases as they were."""

import hashlib
import io
import os
import shutil
import subprocess
import tarfile

from release_case import Workspace, gnupg_work, gpg, keys_made_in_2020, needs, path_without

RECORD = "Format: 1.0\nSource: tessera\nVersion: 1.0.0.0\nSource-Date-Epoch: {epoch}\n"
DEB = "tessera_1.0.0.0_amd64.deb"
POOL = "pool/main/t/tessera"


def tree(path):
    """Every entry under PATH: a file's bytes, True for a link or a folder."""
    found = {}
    for top, folders, files in os.walk(path):
        for name in folders + files:
            full = os.path.join(top, name)
            if os.path.islink(full) or os.path.isdir(full):
                found[os.path.relpath(full, path)] = True
                continue
            with open(full, "rb") as file:
                found[os.path.relpath(full, path)] = file.read()
    return found


@needs("gpg", "gpgv", "gpgconf", "dpkg-deb")
class RepositoryTest(Workspace):
    @classmethod
    def setUpClass(cls):
        cls.work, _ = gnupg_work(cls)
        keys_made_in_2020("sign,cert", "project", "stranger")
        cls.key = os.path.join(cls.work, "project.gpg")
        with open(cls.key, "wb") as file:
            file.write(gpg("--export", "project@invalid"))
        cls.debs = {description: cls._deb(description) for description in ("one build", "another build")}
        cls.debs["an FTP homepage"] = cls._deb("an FTP homepage", "ftp://example.org")

    @classmethod
    def _deb(cls, description, homepage="https://example.org"):
        """A package of tessera 1.0.0.0 whose description is DESCRIPTION."""
        root = os.path.join(cls.work, description)
        os.makedirs(os.path.join(root, "DEBIAN"))
        with open(os.path.join(root, "DEBIAN", "control"), "w", encoding="utf-8") as file:
            file.write(f"Package: tessera\nVersion: 1.0.0.0\nArchitecture: amd64\nMaintainer: t <t@invalid>\n"
                       f"Homepage: {homepage}\nDescription: {description}\n")
        deb = root + ".deb"
        subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, deb], capture_output=True, check=True)
        with open(deb, "rb") as file:
            return file.read()

    def setUp(self):
        super().setUp()
        self.requires("apt", "openpgp")

    def release(self, name, files=None, epoch=1600000000):
        """A release folder NAME of FILES (the package, by default), signed."""
        folder = self.path(name)
        os.mkdir(folder)
        files = {DEB: self.debs["one build"]} if files is None else files
        for file_name, data in files.items():
            with open(os.path.join(folder, file_name), "wb") as file:
                file.write(data)
        with open(os.path.join(folder, "tessera-1.0.0.0.buildinfo"), "w", encoding="utf-8") as file:
            file.write(RECORD.format(epoch=epoch))
        sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {file_name}\n" for file_name, data in sorted(files.items()))
        with open(os.path.join(folder, "SHA256SUMS"), "w", encoding="utf-8") as file:
            file.write(sums)
        gpg("--local-user", "project@invalid", "--armor", "--detach-sign", "--output",
            os.path.join(folder, "SHA256SUMS.asc"), os.path.join(folder, "SHA256SUMS"))
        return folder

    def out(self, files, marker=("dists/stable/Release", b"Label: tessera\n")):
        """An OUT as apt makes one, marked by its Release (or as MARKER
        says), holding FILES."""
        out = self.path("out")
        for name, data in dict([marker], **files).items():
            os.makedirs(os.path.dirname(os.path.join(out, name)), exist_ok=True)
            with open(os.path.join(out, name), "wb") as file:
                file.write(data)
        return out

    def signed_release(self, *lines, packages=b""):
        """The files of an OUT whose InRelease is signed and lists its one
        Packages, PACKAGES."""
        listed = f" {hashlib.sha256(packages).hexdigest()} {len(packages)} main/binary-amd64/Packages"
        text = "".join(line + "\n" for line in ("Label: tessera", *lines, "SHA256:", listed)).encode()
        return {"dists/stable/InRelease": gpg("--local-user", "project@invalid", "--clearsign", data=text),
                "dists/stable/main/binary-amd64/Packages": packages}

    def refused(self, releases, words, options=(), env=None):
        """Refused in one line that begins with WORDS, status 1."""
        before = tree(self.top)
        ran = self.main("apt", "--sign", "project@invalid", "--key", self.key, *options, self.path("out"), *releases,
                        env=env)
        self.assertEqual((ran.status, ran.out, len(ran.err_lines)), (1, "", 1), ran)
        self.assertTrue(ran.err_lines[0].startswith(f"tessera-release: {words}"), ran)
        self.assertEqual(tree(self.top), before)
        self.assertLeftNothing()
        return ran

    def test_the_packages_of_a_release(self):
        def not_plain():
            folder = self.release("release")
            shutil.move(os.path.join(folder, DEB), self.path("elsewhere.deb"))
            os.symlink(self.path("elsewhere.deb"), os.path.join(folder, DEB))
            return [folder]

        def changed():
            folder = self.release("release")
            with open(os.path.join(folder, DEB), "ab") as file:
                file.write(b"\0")
            return [folder]
        release = self.path("release")
        cases = [
            ("no package", lambda: [self.release("release", {"tessera.json": b"{}"})],
             f"{release} lists no package for apt in SHA256SUMS"),
            ("dated after the clock", lambda: [self.release("release", epoch=4102444800)],
             f"{release}'s record dates it after the current time"),
            ("a link for a package", not_plain, f"{release}: {DEB} is not a plain file"),
            ("a package changed", changed, f"{release}: {DEB} is not the file its hash says"),
            ("a name taken with other bytes",
             lambda: [self.release("release"), self.release("again", {DEB: self.debs["another build"]})],
             f"{self.path('again')}: {DEB} differs from the package of that name already in the repository"),
            ("a homepage no source can name", lambda: [self.release("release", {DEB: self.debs["an FTP homepage"]})],
             f"{DEB}: its Homepage is ftp://example.org, not one a repository can take"),
        ]
        for what, make, words in cases:
            with self.subTest(what):
                for name in ("release", "again", "elsewhere.deb"):
                    if os.path.lexists(self.path(name)):
                        (shutil.rmtree if os.path.isdir(self.path(name)) else os.remove)(self.path(name))
                self.refused(make(), words)

    def test_a_pacman_package_of_an_ftp_address(self):
        """pacman's own refusal of the same kind as apt's, of a package whose
        .PKGINFO gives an address no Server line can name."""
        self.requires("pacman")
        package = self.pacman_package("ftp://example.org")
        name = "tessera-1.0.0.0-1-x86_64.pkg.tar.zst"
        ran = self.main("pacman", "--sign", "project@invalid", "--key", self.key, self.path("out"),
                        self.release("release", {name: package}))
        self.assertEqual((ran.status, ran.err_lines), (1, [f"tessera-release: {name}: its url is ftp://example.org, not"
                                                            " one a repository can take"]), ran)
        self.assertFalse(os.path.exists(self.path("out")))
        self.assertLeftNothing()

    def test_a_tool_that_fails(self):
        """A stand-in ahead of the tool on PATH fails as the tool would
        where its arguments match, saying so (or, for repo-add, ends well
        having made nothing): the refusal names the tool and what it last
        said."""
        self.requires("rpm", "pacman")
        rpm, pacman = self.rpm(), ("tessera-1.0.0.0-1-x86_64.pkg.tar.zst", self.pacman_package("https://example.org"))

        def fails(tool, when="*"):
            return f'case "$*" in {when}) echo "{tool}: no room here" >&2; exit 2 ;; esac\nexec {shutil.which(tool)} "$@"'
        cases = [
            ("apt", "dpkg-deb", fails("dpkg-deb", "*--build*"), (DEB, self.debs["one build"]),
             "dpkg-deb could not make tessera-archive-keyring: dpkg-deb: no room here"),
            ("rpm", "rpmkeys", fails("rpmkeys", "*--import*"), rpm, "rpmkeys cannot import the key project@invalid"),
            ("rpm", "rpmsign", fails("rpmsign"), rpm, f"rpmsign could not sign {rpm[0]} with project@invalid: rpmsign: no"
                                                      " room here"),
            ("rpm", "rpmbuild", fails("rpmbuild"), rpm, "rpmbuild could not make tessera-release: rpmbuild: no room here"),
            ("rpm", "createrepo_c", fails("createrepo_c"), rpm, "createrepo_c failed: createrepo_c: no room here"),
            ("pacman", "repo-add", fails("repo-add"), pacman, "repo-add failed: repo-add: no room here"),
            ("pacman", "repo-add", "exit 0", pacman, "repo-add made no readable tessera.db.tar.gz; is /"),
        ]
        for use, tool, body, (name, data), words in cases:
            with self.subTest(f"{tool}: {body.splitlines()[0]}"):
                for folder in ("release", "bin"):
                    shutil.rmtree(self.path(folder), ignore_errors=True)
                release = self.release("release", {name: data})
                os.mkdir(self.path("bin"))
                with open(self.path("bin", tool), "w", encoding="utf-8") as file:
                    file.write(f"#!/bin/sh\n{body}\n")
                os.chmod(self.path("bin", tool), 0o755)
                env = {"PATH": self.path("bin") + os.pathsep + os.environ["PATH"]}
                before = tree(self.top)
                ran = self.main(use, "--sign", "project@invalid", "--key", self.key, self.path("out"), release, env=env)
                self.assertEqual((ran.status, len(ran.err_lines)), (1, 1), ran)
                self.assertTrue(ran.err_lines[0].startswith(f"tessera-release: {words}"), ran)
                self.assertEqual(tree(self.top), before)
                self.assertLeftNothing()

    @staticmethod
    def pacman_package(url):
        """A package of tessera 1.0.0.0 whose .PKGINFO gives URL."""
        info = (f"pkgname = tessera\npkgver = 1.0.0.0-1\narch = x86_64\nurl = {url}\npackager = t <t@invalid>\n"
                "license = none\n").encode()
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w") as archive:
            member = tarfile.TarInfo(".PKGINFO")
            member.size = len(info)
            archive.addfile(member, io.BytesIO(info))
        return subprocess.run(["zstd", "-q", "-c"], input=buffer.getvalue(), capture_output=True, check=True).stdout

    @classmethod
    def rpm(cls):
        """(the name, the bytes) of an RPM of tessera 1.0.0.0, built here
        once."""
        if not hasattr(cls, "_rpm"):
            top = os.path.join(cls.work, "rpmbuild")
            os.makedirs(os.path.join(top, "SPECS"))
            with open(os.path.join(top, "SPECS", "tessera.spec"), "w", encoding="utf-8") as file:
                file.write("Name: tessera\nVersion: 1.0.0.0\nRelease: 1\nSummary: a stand-in\nLicense: none\n"
                           "URL: https://example.org\n%description\nA stand-in.\n%files\n")
            subprocess.run(["rpmbuild", "--quiet", "-bb", "--target", "x86_64", "--define", f"_topdir {top}",
                            os.path.join(top, "SPECS", "tessera.spec")], capture_output=True, check=True)
            with open(os.path.join(top, "RPMS", "x86_64", "tessera-1.0.0.0-1.x86_64.rpm"), "rb") as file:
                cls._rpm = ("tessera-1.0.0.0-1.x86_64.rpm", file.read())
        return cls._rpm

    def test_rpm_cannot_import_the_key_replaced(self):
        """An rpm OUT published with another key, which the keys given hold,
        replaced with --new-keyring: its RPMs are checked against its own
        keyring, which rpmkeys, a stand-in failing its second import,
        cannot import."""
        self.requires("rpm")
        name, data = self.rpm()
        both = self.path("both.gpg")
        with open(both, "wb") as file:
            file.write(gpg("--export", "project@invalid", "stranger@invalid"))
        self.out({"RPM-GPG-KEY-tessera": gpg("--export", "--armor", "stranger@invalid")}, ("tessera.repo", b"[tessera]\n"))
        release = self.release("release", {name: data})
        os.mkdir(self.path("bin"))
        with open(self.path("bin", "rpmkeys"), "w", encoding="utf-8") as file:
            file.write(f'#!/bin/sh\ncase "$*" in *--import*) [ ! -e "$0.once" ] || exit 2; : >"$0.once" ;; esac\n'
                       f'exec {shutil.which("rpmkeys")} "$@"\n')
        os.chmod(self.path("bin", "rpmkeys"), 0o755)
        before = tree(self.top)
        ran = self.main("rpm", "--sign", "project@invalid", "--key", both, "--new-keyring", self.path("out"), release,
                        env={"PATH": self.path("bin") + os.pathsep + os.environ["PATH"]})
        self.assertEqual((ran.status, ran.err_lines[-1:]),
                         (1, [f"tessera-release: rpmkeys cannot import {self.path('out')}'s RPM-GPG-KEY-tessera"]), ran)
        os.remove(self.path("bin", "rpmkeys.once"))
        self.assertEqual(tree(self.top), before)
        self.assertLeftNothing()

    def test_its_tools_missing(self):
        path = path_without(self.path("bin"), "apt-ftparchive")
        ran = self.refused([self.release("release")], "missing: ", env={"PATH": path})
        self.assertRegex(ran.err, "apt-get install (.* )?apt-utils")

    def test_an_out_it_cannot_keep(self):
        out = self.path("out")
        dated = "Date: Sun, 13 Sep 2020 12:26:40 UTC"
        cases = [
            ("its InRelease without a date", self.signed_release(), f"{out}: its InRelease has no Date"),
            ("its Packages naming a file outside its pool",
             self.signed_release(dated, packages=b"Filename: pool/other/x.deb\nSHA256: " + b"0" * 64 + b"\n"),
             f"{out}: its Packages names pool/other/x.deb, outside its pool"),
            ("its Packages naming a file of its pool of no package's name",
             dict(self.signed_release(dated, packages=f"Filename: {POOL}/tessera_1.0.deb\nSHA256: {'0' * 64}\n".encode()),
                  **{f"{POOL}/tessera_1.0.deb": self.debs["one build"]}),
             f"{out}: tessera_1.0.deb is not a name of tessera's packages"),
            ("a package in its pool that no Packages lists",
             dict(self.signed_release(dated), **{f"{POOL}/tessera_0.9_amd64.deb": self.debs["one build"]}),
             f"{out}: {POOL}/tessera_0.9_amd64.deb is in no Packages of it"),
            ("its keyring another key's, which the keys given lack",
             {"tessera-archive-keyring.gpg": gpg("--export", "stranger@invalid")},
             f"{out}: its tessera-archive-keyring.gpg holds the key {self.fingerprint('stranger')}, which the key"
             " given does not hold, so what it signed cannot be kept"),
            ("its InRelease signed by another key",
             {"dists/stable/InRelease": gpg("--local-user", "stranger@invalid", "--clearsign", data=b"Label: tessera\n")},
             f"{out}: its InRelease (so its packages cannot be kept): not a good signature of InRelease by"),
            ("its keyring too large to read", {"tessera-archive-keyring.gpg": b"\0" * (2 << 20)},
             f"{out}: tessera-archive-keyring.gpg is larger than 1048576 bytes; not read"),
        ]
        release = self.release("release")
        for what, files, words in cases:
            with self.subTest(what):
                shutil.rmtree(out, ignore_errors=True)
                self.out(files)
                self.refused([release], words, ["--new-keyring"])

    def fingerprint(self, who):
        listing = gpg("--with-colons", "--list-keys", f"{who}@invalid").decode()
        return next(line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:"))
