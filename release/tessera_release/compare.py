"""A release folder against a rebuild: one line for every name that
SHA256SUMS lists, the folder holds or the rebuild makes, and the hints
that follow from the evidence. A function of the folder, what was read of
it, and the rebuild's hashes, so that it is tested without building."""

import os
from dataclasses import dataclass, field

from .entries import NotPlain, kind_of, sha256_of
from .names import is_release_name, quoted


@dataclass
class Comparison:
    lines: list = field(default_factory=list)
    bad: list = field(default_factory=list)  # the names shown, that fail
    identical: int = 0
    matching: int = 0  # identical, or absent with the rebuild's hash listed
    absent: list = field(default_factory=list)
    differ: dict = field(default_factory=dict)  # name to the release's hash of it


def compare_files(folder, present, sums, rebuilt):
    """PRESENT: the folder's entries but SHA256SUMS, its signature and the
    record; SUMS: SHA256SUMS read; REBUILT: name to hash of the rebuild's
    artifacts. No entry is followed, and only plain files are read."""
    result = Comparison()
    kinds = {name: kind_of(os.path.join(folder, name)) for name in present}
    names = set(sums.listed) | set(kinds) | set(rebuilt)
    for name in sorted(names, key=os.fsencode):
        listed, made, kind = sums.listed.get(name), rebuilt.get(name), kinds.get(name)
        here = None
        line = None
        if kind is not None and kind != "file":
            line = f"{kind}, not a plain file; not read"
        elif kind is not None and not is_release_name(name):
            line = "not a name a release holds (letters, digits and . _ + -, starting with a letter or digit); not read"
        elif kind is not None and (listed or made):
            try:
                here = sha256_of(os.path.join(folder, name))
            except NotPlain:
                line = "cannot be read"
        if line is not None:
            pass
        elif not listed and kind is None:
            line = "the rebuild makes it, but SHA256SUMS does not list it"
        elif not listed and not made:
            line = "not listed in SHA256SUMS, and not a file of the release"
        elif not listed and here == made:
            line = "not listed in SHA256SUMS (identical to the rebuild: its line is missing)"
        elif not listed:
            line = "not listed in SHA256SUMS, and differs from the rebuild"
            result.differ[name] = here
        elif sums.times[name] != 1:
            line = f"listed {sums.times[name]} times in SHA256SUMS"
        elif not made:
            line = "listed, but the rebuild makes no such file"
        elif kind is None and listed == made:
            result.lines.append(f"{quoted(name)}: absent; its listed hash is the rebuild's")
            result.absent.append(quoted(name))
            result.matching += 1
            continue
        elif kind is None:
            line = "absent, and its listed hash differs from the rebuild's"
            result.differ[name] = listed
        elif here == listed == made:
            result.lines.append(f"{quoted(name)}: identical")
            result.identical += 1
            result.matching += 1
            continue
        elif here == made:
            line = "identical to the rebuild, but not to the hash SHA256SUMS gives for it"
        elif here == listed:
            line = "differs from the rebuild (SHA256SUMS gives these bytes)"
            result.differ[name] = here
        elif listed == made:
            line = "differs from the hash SHA256SUMS gives for it, which is the rebuild's"
            result.differ[name] = here
        else:
            line = "differs from the hash SHA256SUMS gives for it, and from the rebuild"
            result.differ[name] = here
        result.lines.append(f"{quoted(name)}: {line}")
        result.bad.append(quoted(name))
    return result


def hints(comparison, built, rebuilt, toolchain_differs, commit):
    """Why files differ, from the evidence: BUILT, the hashes the record
    wrote at build time, and how many files match."""
    def names(found):
        return " ".join(quoted(name) for name in found)

    changed, built_so, unknown = [], [], []
    for name, release_hash in comparison.differ.items():
        if built.get(name) == rebuilt.get(name):
            changed.append(name)
        elif built.get(name) == release_hash:
            built_so.append(name)
        else:
            unknown.append(name)
    lines = []
    if changed:
        lines.append(f"hint: for {len(changed)} file(s), {names(changed)}, the record's Checksums-Sha256, written at"
                     " build time, give the rebuild's bytes: changed after the build, not the commit")
    # Where the record says nothing, files that match beside files that
    # differ point at the files, not at the commit.
    if unknown and comparison.matching > 0:
        lines.append(f"hint: {comparison.matching} listed file(s) match the rebuild and {len(unknown)} differ,"
                     f" {names(unknown)}: those were changed after the build, not the commit")
        unknown = []
    if built_so or unknown:
        others = names(built_so + unknown)
        if toolchain_differs:
            lines.append(f"hint: the toolchain here differs from the record's (the warnings above): the likely cause for {others}")
        else:
            lines.append(f"hint: with the recorded toolchain, commit {commit} builds other bytes for {others}:"
                         " it may not be the commit the release was built from")
    return lines
