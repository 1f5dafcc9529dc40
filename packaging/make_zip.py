#!/usr/bin/env python3
"""Writes a zip of a folder that depends on nothing but the folder's
contents and the given time: members in name order under one top folder,
every member with that time, fixed modes, and no owner or extra fields.

    make_zip.py SOURCE_DIR TOP_FOLDER OUTPUT.zip EPOCH
"""

import os
import sys

if sys.version_info < (3, 7):
    sys.exit("make_zip.py: needs Python 3.7 or later (zipfile's compresslevel), not %d.%d"
             % sys.version_info[:2])

import time  # noqa: E402
import zipfile  # noqa: E402


def main(source, top, output, epoch):
    # A zip's times are calendar fields without a zone; 1980 is the first
    # year they can hold.
    stamp = time.gmtime(max(int(epoch), 315532800))[:6]
    names = []
    for folder, _, files in os.walk(source):
        names += [os.path.relpath(os.path.join(folder, f), source) for f in files]
    with zipfile.ZipFile(output, "w") as archive:
        for name in sorted(n.replace(os.sep, "/") for n in names):
            path = os.path.join(source, name)
            info = zipfile.ZipInfo(f"{top}/{name}", date_time=stamp)
            info.create_system = 3  # Unix, so that the modes below are read
            mode = 0o755 if os.access(path, os.X_OK) else 0o644
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as data:
                archive.writestr(info, data.read(), compresslevel=9)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
