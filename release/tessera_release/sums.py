"""SHA256SUMS, as sha256sum writes it and sha256sum -c reads it."""

import re

from .names import is_release_name, quoted

_LINE = re.compile(r"([0-9A-Fa-f]{64}) [ *](.*)", re.DOTALL)
# The files of a release that are not artifacts.
NOT_ARTIFACTS = ("SHA256SUMS", "SHA256SUMS.asc")


def is_artifact_name(name):
    return name not in NOT_ARTIFACTS and not name.endswith(".buildinfo")


class Sums:
    """SHA256SUMS read: listed (name to its first hash, lower case), times
    (name to how many lines list it), faults (a line each, to be shown),
    crlf (whether a line ended in CR LF)."""

    def __init__(self, data):
        self.listed, self.times, self.faults, self.crlf = {}, {}, [], False
        text = data.decode("utf-8", "surrogateescape")
        lines = text.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        for number, line in enumerate(lines, 1):
            if line.endswith("\r"):
                self.crlf = True
                line = line[:-1]
            match = _LINE.fullmatch(line)
            if not match:
                self.faults.append(f'SHA256SUMS: line {number} is not "<sha256>  <file name>"')
                continue
            digest, name = match.group(1).lower(), match.group(2)
            if not is_release_name(name):
                self.faults.append(f"SHA256SUMS: line {number} names {quoted(name)}, not a name a release holds")
            elif not is_artifact_name(name):
                self.faults.append(f"SHA256SUMS: line {number} lists {name}, which is not an artifact")
            else:
                self.times[name] = self.times.get(name, 0) + 1
                self.listed.setdefault(name, digest)


def sums_text(hashes):
    """SHA256SUMS of HASHES (name to hash), in the C locale's order."""
    return "".join(f"{hashes[name]}  {name}\n" for name in sorted(hashes, key=lambda n: n.encode()))
