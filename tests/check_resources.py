#!/usr/bin/env python3
"""Checks the version record, the icon and the manifest of a built Tessera.exe.

    check_resources.py EXE ICO VERSION NOTICE COMPANY

VERSION is the project's, in four parts (1.0.0.0).

Exits 77 (skipped) when python3-pefile is not installed.
"""

import struct
import sys

try:
    import pefile
except ImportError:
    print("python3-pefile is not installed; skipping", file=sys.stderr)
    sys.exit(77)

failures = []


def expect(what, actual, wanted):
    if actual != wanted:
        failures.append(f"{what}: {actual!r}, expected {wanted!r}")


def ico_images(path):
    data = open(path, "rb").read()
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    images = []
    for i in range(count):
        w, h, colours, _, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append(((w, h, colours, planes, bits), data[offset:offset + size]))
    return images


def resources(pe, type_id):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == type_id:
            for name in entry.directory.entries:
                for lang in name.directory.entries:
                    rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
                    yield name.id, pe.get_data(rva, size)


def main(exe, ico, version, notice, company):
    parts = [int(part) for part in version.split(".")]
    most, least = parts[0] << 16 | parts[1], parts[2] << 16 | parts[3]
    commas = ", ".join(str(part) for part in parts)
    pe = pefile.PE(exe)
    expect("machine", pe.FILE_HEADER.Machine, 0x14C)
    expect("subsystem", pe.OPTIONAL_HEADER.Subsystem, 3)  # console

    # Reproducible: no link time in the header. Hardened: loaded at a
    # random address (which needs the relocations kept) with data not
    # executable.
    expect("time stamp", pe.FILE_HEADER.TimeDateStamp, 0)
    header = pe.OPTIONAL_HEADER
    expect("DYNAMIC_BASE", header.IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, True)
    expect("NX_COMPAT", header.IMAGE_DLLCHARACTERISTICS_NX_COMPAT, True)
    relocations = header.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    expect("base relocations kept", relocations.Size > 0, True)

    fixed = pe.VS_FIXEDFILEINFO[0]
    expect("FileVersion", (fixed.FileVersionMS, fixed.FileVersionLS), (most, least))
    expect("ProductVersion", (fixed.ProductVersionMS, fixed.ProductVersionLS), (most, least))
    expect("FileFlagsMask", fixed.FileFlagsMask, 0x3F)
    expect("FileFlags", fixed.FileFlags, 0)
    expect("FileOS", fixed.FileOS, 0x4)  # VOS__WINDOWS32
    expect("FileType", fixed.FileType, 0x1)  # VFT_APP
    expect("FileSubtype", fixed.FileSubtype, 0)
    expect("FileDate", (fixed.FileDateMS, fixed.FileDateLS), (0, 0))

    tables, translations = [], []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            tables += info.StringTable
        elif info.Key == b"VarFileInfo":
            translations += [var.entry for var in info.Var]
    expect("string tables", [t.LangID.upper() for t in tables], [b"040904B0"])
    expect("strings", {k.decode(): v.decode() for k, v in tables[0].entries.items()} if tables else {}, {
        "Comments": "Tessera",
        "CompanyName": company,
        "FileDescription": "GUID Generator",
        "FileVersion": commas,
        "InternalName": "Tessera",
        "LegalCopyright": notice,
        "OriginalFilename": "Tessera.exe",
        "ProductName": "Tessera",
        "ProductVersion": commas,
    })
    expect("translations", translations, [{b"Translation": "0x0409 0x04b0"}])

    groups = dict(resources(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"]))
    icons = dict(resources(pe, pefile.RESOURCE_TYPE["RT_ICON"]))
    expect("icon groups", sorted(groups), [101])
    wanted = ico_images(ico)
    if 101 in groups:
        group = groups[101]
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        expect("icon group type", kind, 1)
        expect("icon group images", count, len(wanted))
        for i, (header, image) in enumerate(wanted):
            w, h, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            expect(f"image {i} header", (w, h, colours, planes, bits), header)
            expect(f"image {i} bytes", icons.get(icon_id) == image, True)
        expect("sizes", [h[0] for h, _ in wanted], [32, 16])

    # The application manifest: UTF-8 as the ANSI code page, as invoker.
    manifests = dict(resources(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"]))
    expect("manifests", sorted(manifests), [1])
    manifest = manifests.get(1, b"").decode("utf-8", "replace")
    for needed in ('level="asInvoker"', ">UTF-8</activeCodePage>", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"):
        expect(f"manifest holds {needed}", needed in manifest, True)

    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:6]))
