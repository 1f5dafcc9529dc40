"""What the release program's in-process tests share: the program's main run
as a caller runs it, its output and status taken; small releases made from
nothing, their record naming the commit the tests run from; the switch
that turns a missing tool from a visible skip into a failure."""

import contextlib
import hashlib
import io
import os
import shutil
import signal
import subprocess
import sys
import stat
import tempfile
import threading
import unittest

REPOSITORY = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PROGRAM = os.path.join(REPOSITORY, "release", "tessera-release")
sys.path.insert(0, os.path.join(REPOSITORY, "release"))
sys.dont_write_bytecode = True

from tessera_release import cli, requirements, toolchain  # noqa: E402
from tessera_release.processes import SIGNALS  # noqa: E402

# The one switch: where the tests must prove everything (CI), a missing
# tool fails its test rather than skipping it.
STRICT = os.environ.get("CI") == "true" or bool(os.environ.get("TESSERA_FAIL_TESTS_ON_MISSING_TOOLS"))


def needs(*tools):
    """A test's decorator: it runs only where every one of TOOLS is here;
    elsewhere it is skipped, visibly, or fails under STRICT."""
    missing = [tool for tool in tools if not shutil.which(tool)]

    def decorate(test):
        if not missing:
            return test
        missing_words = f"needs {' '.join(missing)}"
        reason = f"SKIPPED: {missing_words}"
        if STRICT and isinstance(test, type):
            def refused(cls):
                raise AssertionError(f"{missing_words}, which CI (or TESSERA_FAIL_TESTS_ON_MISSING_TOOLS) requires")
            test.setUpClass = classmethod(refused)
            return test
        if STRICT:
            def failing(self, *arguments, **options):
                self.fail(f"{missing_words}, which CI (or TESSERA_FAIL_TESTS_ON_MISSING_TOOLS) requires")
            failing.__name__ = getattr(test, "__name__", "test")
            return failing
        return unittest.skip(reason)(test)
    return decorate


class Ran:
    """One run of the program: its status, standard output and error as
    text, and the lines of each."""

    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err
        self.lines, self.err_lines = out.splitlines(), err.splitlines()

    @property
    def last(self):
        return self.lines[-1] if self.lines else ""

    def __repr__(self):
        return f"status {self.status}\n--- out\n{self.out}--- err\n{self.err}"


def _stream():
    return io.TextIOWrapper(io.BytesIO(), encoding="utf-8", errors="backslashreplace", write_through=True)


def _text(stream):
    stream.flush()
    return stream.buffer.getvalue().decode("utf-8", "replace")


def gnupg_work(case):
    """A new folder for the test class CASE, with a GnuPG home in it that
    this process uses (GNUPGHOME) until the class is done; then the agent
    is stopped, GNUPGHOME given back and the folder removed, even when the
    class could not be set up. Returns (the folder, the home)."""
    work = tempfile.mkdtemp()
    home = os.path.join(work, "gnupg")
    os.mkdir(home, 0o700)
    previous = os.environ.get("GNUPGHOME")
    os.environ["GNUPGHOME"] = home

    def done():
        subprocess.run(["gpgconf", "--kill", "all"], check=False)
        if previous is None:
            os.environ.pop("GNUPGHOME", None)
        else:
            os.environ["GNUPGHOME"] = previous
        shutil.rmtree(work, ignore_errors=True)
    case.addClassCleanup(done)
    return work, home


def gpg(*arguments, data=None):
    """gpg ARGUMENTS in this process's GnuPG home, its output; a failure
    fails the test that called it."""
    done = subprocess.run(["gpg", "--batch", "--passphrase", "", *arguments], input=data, capture_output=True,
                          check=False)
    if done.returncode != 0:
        raise AssertionError(f"gpg {' '.join(arguments)}: {done.stderr!r}")
    return done.stdout


def keys_made_in_2020(usage, *names):
    """A throw-away key <NAME@invalid> for each of NAMES, made on
    2020-01-01 to never expire, its primary for USAGE."""
    for name in names:
        gpg("--faked-system-time", "20200101T000000", "--quick-gen-key", f"{name} <{name}@invalid>", "ed25519", usage,
            "never")


def run_main(argv, cwd=None, env=None):
    """tessera-release ARGV, in this process, from the folder CWD, with the
    environment ENV's changes (a value None removes the variable); the
    signals' handlers and mask as they were once it is done."""
    handlers = {number: signal.getsignal(number) for number in SIGNALS}
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, [])
    saved_env = dict(os.environ)
    try:
        here = os.getcwd()
    except FileNotFoundError:  # a caller in a folder that is gone
        here = None
    out, err = _stream(), _stream()
    try:
        changed = environment(env)
        os.environ.clear()
        os.environ.update(changed)
        if cwd is not None:
            os.chdir(cwd)
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            try:
                status = cli.main(list(argv))
            except SystemExit as done:  # --help, as argparse ends it
                status = done.code or 0
    finally:
        if here is not None:
            os.chdir(here)
        os.environ.clear()
        os.environ.update(saved_env)
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)
        for number, handler in handlers.items():
            signal.signal(number, handler)
    return Ran(status, _text(out), _text(err))


def another_users(home):
    """The environment's changes under which git takes the repository for
    another user's, as it would be for a stranger who did not clone it:
    no setting that allows every folder (.ci/run gives one), HOME the
    empty folder HOME."""
    return {"GIT_TEST_ASSUME_DIFFERENT_OWNER": "1", "GIT_CONFIG_COUNT": None, "GIT_CONFIG_KEY_0": None,
            "GIT_CONFIG_VALUE_0": None, "GIT_CONFIG_GLOBAL": None, "GIT_CONFIG_NOSYSTEM": "1", "HOME": home,
            "XDG_CONFIG_HOME": home}


def path_without(folder, *tools):
    """FOLDER made a PATH of links to every command of PATH but TOOLS, so
    that they are missing as on a machine without their packages."""
    os.mkdir(folder)
    for directory in os.environ.get("PATH", "").split(os.pathsep):
        if not os.path.isdir(directory):
            continue
        for name in os.listdir(directory):
            link = os.path.join(folder, name)
            if name not in tools and not os.path.lexists(link) and os.access(os.path.join(directory, name), os.X_OK):
                os.symlink(os.path.join(directory, name), link)
    return folder


def folder_of_length(top, length):
    """A new folder under TOP whose path is LENGTH characters long, made
    of names of at most 200: PATH_MAX (4096) leaves such a folder no room
    for a name in it once LENGTH is near it."""
    path = top
    while len(path) < length:
        path = os.path.join(path, "d" * min(200, length - len(path) - 1))
        os.mkdir(path)
    return path


def program_copy(folder, commit=False):
    """The program's copy in FOLDER, with the tables it reads
    (packaging/), outside any checkout; COMMIT makes FOLDER a repository of
    its own with the copy as its one commit. Returns the copy's program."""
    os.makedirs(folder)
    for part in ("release", "packaging"):
        shutil.copytree(os.path.join(REPOSITORY, part), os.path.join(folder, part),
                        ignore=shutil.ignore_patterns("__pycache__"))
    if commit:
        for arguments in (["init", "--quiet"], ["add", "."],
                          ["-c", "user.name=t", "-c", "user.email=t@invalid", "commit", "--quiet", "-m", "a copy"]):
            subprocess.run(["git", "-C", folder, *arguments], check=True, capture_output=True)
    return os.path.join(folder, "release", "tessera-release")


def environment(changes):
    """The environment with CHANGES (a value None removes the variable),
    and with standard output buffered, as a user's Python has it."""
    env = dict(os.environ)
    env.pop("PYTHONUNBUFFERED", None)
    for name, value in (changes or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def git(*arguments):
    return subprocess.run(["git", "-C", REPOSITORY, *arguments], capture_output=True, text=True,
                          check=True).stdout.strip()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


ARTIFACTS = {"tessera-1.0.0.0-linux-x86_64.tar.gz": b"\x1f\x8b a tarball\n" * 40,
             "tessera_1.0.0.0_amd64.deb": b"!<arch>\n a package\n" * 30,
             "Tessera.exe": b"MZ a program\n" * 50}


def record_text(commit, version="1.0.0.0", tag="none", checksums="unsigned", tree="clean", path="/usr/bin:/bin"):
    """A record as build writes one, of this machine, naming COMMIT."""
    lines = ["Format: 1.0", "Source: tessera", f"Version: {version}", f"Commit: {commit}", f"Tree: {tree}",
             f"Tag: {tag}", f"Checksums-Signature: {checksums}", "Authenticode: unsigned",
             "Source-Date-Epoch: 1600000000", "Build-Origin: Debian", "Build-Distribution: Debian GNU/Linux 12",
             f"Build-Architecture: {toolchain.architecture()}", "Build-Environment: LC_ALL=C, umask 0022",
             f"Build-Path: {path}", "Compilers:", " /usr/bin/g++-12 (g++ 12)", "Python: /usr/bin/python3",
             "Installed-Build-Depends:", *toolchain.versions(["git"]), "Checksums-Sha256:"]
    lines += [f" {sha256(data)} {len(data)} {name}" for name, data in sorted(ARTIFACTS.items())]
    return "\n".join(lines) + "\n"


def sums_text(files):
    return "".join(f"{sha256(data)}  {name}\n" for name, data in sorted(files.items(), key=lambda i: i[0].encode()))


def make_release(folder, record, files=None):
    """FOLDER made: FILES (name to bytes, ARTIFACTS by default), their
    SHA256SUMS and RECORD as tessera-1.0.0.0.buildinfo."""
    files = ARTIFACTS if files is None else files
    os.mkdir(folder)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as file:
            file.write(data)
    with open(os.path.join(folder, "SHA256SUMS"), "w", encoding="utf-8") as file:
        file.write(sums_text(files))
    with open(os.path.join(folder, "tessera-1.0.0.0.buildinfo"), "w", encoding="utf-8") as file:
        file.write(record)
    return folder


@contextlib.contextmanager
def let_go(fifos):
    """Each of FIFOS, after ten seconds, opened for writing and closed
    again and again, so that a program that opened one to read it is given
    an end of file rather than waiting for ever; the event yielded is set
    once that had to be done."""
    waited, done = threading.Event(), threading.Event()

    def writer():
        if done.wait(10):
            return
        waited.set()
        while not done.wait(0.1):
            for fifo in fifos:
                with contextlib.suppress(OSError):
                    os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
    thread = threading.Thread(target=writer, daemon=True)
    if fifos:
        thread.start()
    try:
        yield waited
    finally:
        done.set()
        if fifos:
            thread.join()


def fifos_under(folder):
    found = []
    for top, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(top, name)
            if stat.S_ISFIFO(os.lstat(path).st_mode):
                found.append(path)
    return found


class Workspace(unittest.TestCase):
    """A test with a folder of its own, TMPDIR in it, removed after."""

    def setUp(self):
        self.top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.top, True)
        self.tmp = os.path.join(self.top, "tmp")
        os.mkdir(self.tmp)

    def path(self, *names):
        return os.path.join(self.top, *names)

    def main(self, *argv, cwd=None, env=None):
        """The program in this process; one that waits on a FIFO of the
        test's folder, which no case ever writes, fails the test rather
        than hanging the suite."""
        fifos = fifos_under(self.top)
        with let_go(fifos) as waited:
            ran = run_main(argv, cwd=cwd or self.top, env=dict({"TMPDIR": self.tmp}, **(env or {})))
        self.assertFalse(waited.is_set(), f"it waited on a FIFO of {fifos}")
        return ran

    def requires(self, *uses):
        """Skipped, visibly, or failed under STRICT, unless packaging/tools.txt's
        tools for each of USES are here."""
        missing = requirements.missing(uses)
        if missing and STRICT:
            self.fail(f"{missing}, which CI (or TESSERA_FAIL_TESTS_ON_MISSING_TOOLS) requires")
        if missing:
            self.skipTest(f"SKIPPED: {missing}")

    def assertLeftNothing(self):
        self.assertEqual(os.listdir(self.tmp), [], "a temporary file or folder was left")


class Releases(Workspace):
    """A release and a rebuild of it, made from nothing: the rebuild's
    record is its own, another build's, on another PATH."""

    def setUp(self):
        super().setUp()
        self.commit = git("rev-parse", "HEAD")
        self.release = make_release(self.path("release"), record_text(self.commit))
        self.rebuilt = make_release(self.path("rebuilt"), record_text(self.commit, path="/usr/local/bin:/usr/bin"))

    def program(self, *argv, env=None, **options):
        """The program run as a command, from the test's folder."""
        return subprocess.run([PROGRAM, *argv], cwd=self.top, env=environment(dict(env or {}, TMPDIR=self.tmp)),
                              stdin=subprocess.DEVNULL, **options)
