"""Names as a release holds them, and names shown as the shell would quote them."""

import os
import re

_RELEASE_NAME = re.compile(rb"[A-Za-z0-9][A-Za-z0-9._+-]*")

# The characters bash's printf %q puts a backslash before.
_BACKSLASHED = frozenset(b" \t\n!\"$&'()*,;<>?[\\]^`{|}")
_ANSI_C = {0x07: b"a", 0x08: b"b", 0x09: b"t", 0x0A: b"n", 0x0B: b"v", 0x0C: b"f", 0x0D: b"r", 0x1B: b"E"}


def is_release_name(name):
    """Letters, digits and . _ + -, starting with a letter or digit."""
    return _RELEASE_NAME.fullmatch(os.fsencode(name)) is not None


def quoted(name):
    """NAME as bash's printf %q shows it in the C locale, so that every byte
    of it can be read and none reaches the terminal as a control."""
    raw = os.fsencode(name)
    if not raw:
        return "''"
    if any(byte < 0x20 or byte > 0x7E for byte in raw):
        out = bytearray(b"$'")
        for byte in raw:
            if byte in _ANSI_C:
                out += b"\\" + _ANSI_C[byte]
            elif byte in (0x5C, 0x27):
                out += bytes((0x5C, byte))
            elif 0x20 <= byte <= 0x7E:
                out.append(byte)
            else:
                out += b"\\%03o" % byte
        out += b"'"
    else:
        out = bytearray()
        for index, byte in enumerate(raw):
            if byte in _BACKSLASHED or (index == 0 and byte in b"~#"):
                out.append(0x5C)
            out.append(byte)
    return out.decode("ascii")


def shown(text):
    """A record's text made printable: lines joined by "; ", any other
    control or non-ASCII character a "?"."""
    text = text.replace("\n", "; ")
    return "".join(c if " " <= c <= "~" else "?" for c in text)
