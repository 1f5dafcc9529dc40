#!/usr/bin/env python3
"""Sets a .deb's Installed-Size to what its files hold, counted as
dpkg-gencontrol counts a package's folder: each regular file and link in
KiB, rounded up, every other entry (a folder, the top one too) one KiB.
cpack sums the sizes the build's file system gives, folders included,
which differ between file systems (4096 bytes a folder on ext4, a few
dozen on tmpfs), so that the same files would make another package.
Only the control member changes; every other byte is cpack's.

    deb_installed_size.py PACKAGE.deb
"""

import gzip
import io
import os
import sys

if sys.version_info < (3, 7):
    sys.exit("deb_installed_size.py: needs Python 3.7 or later, not %d.%d" % sys.version_info[:2])

import re  # noqa: E402
import tarfile  # noqa: E402
import zlib  # noqa: E402

AR_MAGIC = b"!<arch>\n"
BLOCK = 512


def ar_members(data):
    """(header, body) for each member of an ar archive."""
    if not data.startswith(AR_MAGIC):
        raise ValueError("not an ar archive")
    members, at = [], len(AR_MAGIC)
    while at < len(data):
        header = data[at:at + 60]
        if len(header) != 60 or header[58:60] != b"`\n":
            raise ValueError("a damaged ar member header")
        size = int(header[48:58])
        members.append((header, data[at + 60:at + 60 + size]))
        at += 60 + size + (size & 1)
    return members


def ar_archive(members):
    parts = [AR_MAGIC]
    for header, body in members:
        parts += [header[:48], b"%-10d" % len(body), header[58:60], body, b"\n" if len(body) & 1 else b""]
    return b"".join(parts)


def installed_size(data_tar):
    """KiB, as dpkg-gencontrol counts them; a hard link's file once."""
    size = 1  # the package's top folder
    with tarfile.open(fileobj=io.BytesIO(data_tar)) as archive:
        for member in archive.getmembers():
            if member.issym():
                size += -(-len(member.linkname.encode()) // 1024)
            elif member.isfile():
                size += -(-member.size // 1024)
            elif not member.islnk():
                size += 1
    return size


def with_control(control_tar, rewrite):
    """CONTROL_TAR, uncompressed, with its ./control member's text
    replaced by REWRITE(text); every other header and block as it was."""
    parts, at = [], 0
    found = False
    while at + BLOCK <= len(control_tar):
        header = control_tar[at:at + BLOCK]
        if header == bytes(BLOCK):
            break
        size = int(header[124:136].rstrip(b"\0 ") or b"0", 8)
        blocks = -(-size // BLOCK) * BLOCK
        body = control_tar[at + BLOCK:at + BLOCK + size]
        name = header[:100].rstrip(b"\0")
        if name in (b"./control", b"control"):
            found = True
            body = rewrite(body)
            header = bytearray(header)
            header[124:136] = b"%011o\0" % len(body)
            header[148:156] = b" " * 8
            header[148:156] = b"%06o\0 " % sum(header)
            header = bytes(header)
            blocks = -(-len(body) // BLOCK) * BLOCK
        parts += [header, body, bytes(blocks - len(body))]
        at += BLOCK + -(-size // BLOCK) * BLOCK
    if not found:
        raise ValueError("no control file in control.tar")
    parts.append(control_tar[at:])
    return b"".join(parts)


def gzipped(data, like):
    """DATA in gzip, with the 10-byte header of LIKE (no name, no time)."""
    deflate = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
    body = deflate.compress(data) + deflate.flush()
    return like[:10] + body + zlib.crc32(data).to_bytes(4, "little") + (len(data) & 0xFFFFFFFF).to_bytes(4, "little")


def main(path):
    with open(path, "rb") as file:
        members = ar_members(file.read())
    names = [header[:16].rstrip(b" ").rstrip(b"/") for header, _ in members]
    data_names = [name for name in names if name.startswith(b"data.tar")]
    if names[:2] != [b"debian-binary", b"control.tar.gz"] or data_names != [names[2]]:
        raise ValueError("not a .deb of debian-binary, control.tar.gz and data.tar: " + repr(names))
    data_tar = members[2][1]
    size = installed_size(data_tar)

    def rewrite(text):
        changed, count = re.subn(rb"(?m)^Installed-Size: [0-9]+$", b"Installed-Size: %d" % size, text)
        if count != 1:
            raise ValueError("the control file has no one Installed-Size field")
        return changed

    control = members[1][1]
    members[1] = (members[1][0], gzipped(with_control(gzip.decompress(control), rewrite), control))
    temporary = path + ".new"
    with open(temporary, "wb") as file:
        file.write(ar_archive(members))
    os.replace(temporary, path)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: deb_installed_size.py PACKAGE.deb")
    try:
        main(sys.argv[1])
    except (OSError, ValueError, tarfile.TarError, zlib.error) as error:
        sys.exit(f"deb_installed_size.py: {sys.argv[1]}: {error}")
