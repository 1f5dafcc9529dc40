"""Signals and the programs the tools start. An interrupt (INT, TERM, HUP)
becomes Interrupted once, a second one is ignored while the first is
handled, and a program started here runs in a session of its own, so that
its whole process group stops with the tool."""

import contextlib
import os
import signal
import subprocess

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Interrupted(Exception):
    pass


def _interrupted(signum, frame):
    for number in SIGNALS:
        signal.signal(number, signal.SIG_IGN)
    raise Interrupted(signum)


def catch_interrupts():
    for number in SIGNALS:
        signal.signal(number, _interrupted)


@contextlib.contextmanager
def uninterrupted():
    """No signal of SIGNALS arrives inside: held until the block ends."""
    signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS)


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


def output_of(*command, cwd=None):
    """(status, standard output, standard error) of COMMAND, as text."""
    done = subprocess.run(command, capture_output=True, text=True, errors="surrogateescape", cwd=cwd,
                          stdin=subprocess.DEVNULL, check=False)
    return done.returncode, done.stdout, done.stderr
