"""What a folder's entries are, told without following or opening them, and
plain files read only once they are known to be plain."""

import hashlib
import os
import stat

from .names import quoted

# SHA256SUMS and a record are text of a few kilobytes; anything far larger
# is not read.
TEXT_LIMIT = 1048576


class NotPlain(Exception):
    """A file that is not a plain file, or cannot be read; str() says which."""


def kind_of(path):
    """"file" for a plain file; otherwise what the entry is, as a phrase."""
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return "absent"
    except OSError as error:
        return f"not readable ({error.strerror})"
    if stat.S_ISLNK(mode):
        try:
            target = os.readlink(path)
        except OSError:
            target = "?"
        return f"a symbolic link (to {quoted(target)})"
    if stat.S_ISREG(mode):
        return "file"
    if stat.S_ISDIR(mode):
        return "a folder"
    if stat.S_ISFIFO(mode):
        return "a FIFO"
    if stat.S_ISBLK(mode) or stat.S_ISCHR(mode):
        return "a device"
    if stat.S_ISSOCK(mode):
        return "a socket"
    return "not a plain file"


def entries(folder):
    """Every entry of FOLDER, hidden ones too, by name."""
    return sorted(os.listdir(folder), key=os.fsencode)


def _open_plain(path):
    """A descriptor of PATH, opened without following a link or blocking on
    a FIFO, and kept only when it is a plain file."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        kind = kind_of(path)
        raise NotPlain(f"{kind}, not a plain file" if kind != "file" else "cannot be read") from error
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise NotPlain(f"{kind_of(path)}, not a plain file")
    return fd


def read_bytes(path, label, limit=TEXT_LIMIT):
    """The bytes of PATH, a plain file no larger than LIMIT; NotPlain says
    why not, naming the file LABEL."""
    try:
        fd = _open_plain(path)
    except NotPlain as error:
        raise NotPlain(f"{label} is {error}; not read" if "plain" in str(error) else f"{label} {error}") from None
    with os.fdopen(fd, "rb") as file:
        data = file.read(limit + 1)
    if len(data) > limit:
        raise NotPlain(f"{label} is larger than {limit} bytes; not read")
    return data


def read_text(path, label):
    """As read_bytes, of a file of text: one holding a NUL byte is refused."""
    data = read_bytes(path, label)
    if b"\0" in data:
        raise NotPlain(f"{label} holds NUL bytes: it is not text")
    return data


def sha256_of(path):
    """The SHA-256 of PATH, a plain file, in lower-case hex."""
    fd = _open_plain(path)
    digest = hashlib.sha256()
    try:
        with os.fdopen(fd, "rb") as file:
            while chunk := file.read(1 << 20):
                digest.update(chunk)
    except OSError as error:
        raise NotPlain("cannot be read") from error
    return digest.hexdigest()
