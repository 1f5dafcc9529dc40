"""Signals and the programs the tools start. An interrupt (INT, TERM, HUP)
becomes Interrupted once, a second one is ignored while the first is
handled, and a program started here runs in a session of its own, so that
its whole process group stops with the tool."""

import contextlib
import os
import signal
import subprocess

from .facts import SIGNALS, Failure
from .names import quoted


class Interrupted(Exception):
    pass


def _interrupted(signum, frame):
    for number in SIGNALS:
        signal.signal(number, signal.SIG_IGN)
    raise Interrupted(signum)


def catch_interrupts():
    for number in SIGNALS:
        signal.signal(number, _interrupted)


def hold_signals():
    """From here on no signal of SIGNALS arrives: what is left to do is
    clean-up and the last line, which an interrupt must not cut short."""
    signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)


def git_refusal(errors, repository, what=""):
    """Where git's ERRORS are its refusal of REPOSITORY, a checkout another
    user owns, the refusal with its remedy, quoted to be pasted (git reads
    the checkout and its .git); None otherwise."""
    if "dubious ownership" not in errors:
        return None
    return (f"git refuses to read {quoted(repository)}, which another user owns{what}; allow it with: git config"
            f" --global --add safe.directory {quoted(repository)} && git config --global --add safe.directory"
            f" {quoted(os.path.join(repository, '.git'))}")


@contextlib.contextmanager
def uninterrupted():
    """No signal of SIGNALS arrives inside: held until the block ends. A
    folder made and named inside one is never lost to an interrupt."""
    held = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    try:
        yield
    finally:
        # As before the block: signals held for good stay held.
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


def run_logged(command, log, env=None, cwd=None):
    """COMMAND's status, its output into the file LOG, run in a session of
    its own, which is stopped whole if the tool is interrupted meanwhile."""
    with open(log, "ab") as output:
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                 env=env, cwd=cwd, start_new_session=True)
    try:
        return child.wait()
    except BaseException:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(child.pid, signal.SIGTERM)
        child.wait()
        raise


def temporary_root():
    """The folder for temporary files, TMPDIR made absolute (and so told to
    every program started), or /tmp; a TMPDIR this user cannot write in
    is refused rather than passed over."""
    given = os.environ.get("TMPDIR")
    if not given:
        return "/tmp"
    try:
        path = os.path.abspath(given)
    except OSError:
        raise Failure(f"TMPDIR is {quoted(given)}, a name relative to the folder you are in, which is gone; give"
                      " TMPDIR as an absolute path") from None
    if not (os.path.isdir(path) and os.access(path, os.W_OK | os.X_OK)):
        raise Failure(f"TMPDIR is {quoted(given)}, not a folder this user can write in")
    os.environ["TMPDIR"] = path
    return path


def run(command, *, input=None, stdin=None, stdout=None, capture_output=False, text=False, errors=None,
        cwd=None, env=None, check=False):
    """As subprocess.run, but a program interrupted meanwhile is sent TERM,
    so that it can remove its own temporary files, and a failure that CHECK
    asks for is a Failure naming the program and its last words."""
    stderr = None
    if capture_output:
        stdout = stderr = subprocess.PIPE
    if input is not None:
        stdin = subprocess.PIPE
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL if stdin is None else stdin, stdout=stdout,
                             stderr=stderr, cwd=cwd, env=env, text=text or errors is not None, errors=errors,
                             start_new_session=True)
    try:
        out, err = child.communicate(input)
    except BaseException:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(child.pid, signal.SIGTERM)
        child.wait()
        raise
    if check and child.returncode != 0:
        said = last_words(err)
        raise Failure(f"{os.path.basename(command[0])} failed (status {child.returncode})" + (f": {said}" if said else ""))
    return subprocess.CompletedProcess(command, child.returncode, out, err)


def last_words(*outputs):
    """The last line that is not blank of what a program wrote (OUTPUTS in
    the order read, bytes or text), or "": what a refusal quotes of it."""
    text = "".join(output.decode("utf-8", "replace") if isinstance(output, bytes) else (output or "")
                   for output in outputs)
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else ""


def output_of(*command, cwd=None):
    """(status, standard output, standard error) of COMMAND, as text."""
    done = run(command, capture_output=True, errors="surrogateescape", cwd=cwd)
    return done.returncode, done.stdout, done.stderr
