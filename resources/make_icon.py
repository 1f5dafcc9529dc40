#!/usr/bin/env python3
"""Writes tessera.ico from the text pixel map in tessera_icon.txt.

Each image is stored as a 4-bit BMP with the standard 16-colour palette and
a 1-bit transparency mask, the form Windows has read since its first icons.

    make_icon.py [MAP [ICO]]
"""

import pathlib
import struct
import sys

HERE = pathlib.Path(__file__).resolve().parent

# The standard 16-colour palette in its usual order, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]

# Map characters to palette indices; None is transparent.
COLOURS = {".": None, "K": 0, "N": 4, "S": 7, "G": 8, "B": 12, "W": 15}


def read_map(text):
    """Returns [(size, rows)] in the order the map gives them."""
    images = []
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("size "):
            images.append((int(line.split()[1]), []))
            continue
        if not images:
            raise ValueError("pixel row before any 'size' line")
        images[-1][1].append(line)
    for size, rows in images:
        if len(rows) != size or any(len(row) != size for row in rows):
            raise ValueError(f"image {size}: expected {size} rows of {size} pixels")
        for row in rows:
            for ch in row:
                if ch not in COLOURS:
                    raise ValueError(f"image {size}: unknown pixel {ch!r}")
    return images


def padded(row_bytes):
    return row_bytes + b"\0" * (-len(row_bytes) % 4)


def image_data(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    colour_rows, mask_rows = [], []
    for row in reversed(rows):  # BMP rows run bottom-up
        indices = [COLOURS[ch] or 0 for ch in row]
        colour = bytes((indices[i] << 4) | indices[i + 1] for i in range(0, size, 2))
        bits = [1 if COLOURS[ch] is None else 0 for ch in row]
        mask = bytes(
            sum(bit << (7 - j) for j, bit in enumerate(bits[i:i + 8])) for i in range(0, size, 8)
        )
        colour_rows.append(padded(colour))
        mask_rows.append(padded(mask))
    return header + palette + b"".join(colour_rows) + b"".join(mask_rows)


def make_ico(images):
    datas = [image_data(size, rows) for size, rows in images]
    out = struct.pack("<HHH", 0, 1, len(datas))
    offset = 6 + 16 * len(datas)
    for (size, _), data in zip(images, datas):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b"".join(datas)


def main(argv):
    source = pathlib.Path(argv[1]) if len(argv) > 1 else HERE / "tessera_icon.txt"
    target = pathlib.Path(argv[2]) if len(argv) > 2 else HERE / "tessera.ico"
    target.write_bytes(make_ico(read_map(source.read_text(encoding="ascii"))))


if __name__ == "__main__":
    main(sys.argv)
