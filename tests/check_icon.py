#!/usr/bin/env python3
"""Checks that the committed tessera.ico is what make_icon.py makes of the
committed pixel map, and that both images are whole.

    check_icon.py RESOURCES_DIR
"""

import pathlib
import sys

resources = pathlib.Path(sys.argv[1])
sys.path.insert(0, str(resources))
import make_icon  # noqa: E402

images = make_icon.read_map((resources / "tessera_icon.txt").read_text(encoding="ascii"))
failures = []
if [size for size, _ in images] != [32, 16]:
    failures.append(f"image sizes {[size for size, _ in images]}, expected [32, 16]")
for size, rows in images:
    # Transparent rows above and below the window, none inside it.
    clear = [all(ch == "." for ch in row) for row in rows]
    if all(clear):
        failures.append(f"image {size}: fully transparent, no window drawn")
        continue
    window = clear[clear.index(False):len(clear) - clear[::-1].index(False)]
    if not (clear[0] and clear[-1]) or True in window:
        failures.append(f"image {size}: transparent rows must be above and below the window only")
if (resources / "tessera.ico").read_bytes() != make_icon.make_ico(images):
    failures.append("tessera.ico differs from the pixel map; run resources/make_icon.py")
for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
