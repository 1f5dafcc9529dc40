"""Standard output as the tools write it: a line at a time, each flushed;
no control character of a name reaches the terminal, a name that is not
UTF-8 is shown escaped, and a reader that went away (| head) or a closed
stream is no error: what follows is dropped. Standard output the system
refused (a full disk) is remembered, so that the status can say so."""

import errno
import os
import sys

from .facts import PROGRAM

_refused = []


def _escaped(c):
    # A byte that is not UTF-8 comes from the system as a lone surrogate.
    code = ord(c) - 0xDC00 if 0xDC80 <= ord(c) <= 0xDCFF else ord(c)
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"


def _printable(line):
    return "".join(c if c.isprintable() or c in "\n\t" else _escaped(c) for c in line)


def say(line, stream=None):
    to_stdout = stream is None
    stream = sys.stdout if to_stdout else stream
    if stream is None:
        # Started with the descriptor closed: nothing said there arrives.
        if to_stdout and not _refused:
            _refused.append(OSError(errno.EBADF, os.strerror(errno.EBADF)))
        return
    try:
        stream.buffer.write(_printable(line).encode("utf-8", "backslashreplace") + b"\n")
        stream.flush()
    except BrokenPipeError:
        _dropped(stream)
    except OSError as error:
        if stream is sys.stdout and not _refused:
            _refused.append(error)
        # What the stream still holds would fail again at exit, and Python
        # would then end with status 120 whatever the program said.
        _dropped(stream)
    except ValueError:
        pass


def _dropped(stream):
    """Whatever STREAM holds or is given later goes nowhere."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, stream.fileno())
    os.close(devnull)


def start():
    """A run of the program begins: nothing refused yet."""
    _refused.clear()


def refused():
    """The error that first kept a line from standard output, or None."""
    return _refused[0] if _refused else None


def warn(line):
    if sys.stderr is not None:
        say(line, sys.stderr)


def note(line):
    """A line of the program's own on standard error, named as its."""
    warn(f"{PROGRAM}: {line}")
