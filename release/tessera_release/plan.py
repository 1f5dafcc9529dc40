"""plan: what packaging/artifacts.txt says a release holds, and from which
build, with the project's version in the names."""

import re

from .facts import ARTIFACTS, ROOT
from .output import say


def version():
    """project()'s version in CMakeLists.txt."""
    with open(f"{ROOT}/CMakeLists.txt", encoding="utf-8") as file:
        match = re.search(r"^  VERSION ([0-9.]+)$", file.read(), re.MULTILINE)
    return match.group(1)


def rows():
    """(preset, platform, kind, name, taken from or None) for every row."""
    found = []
    with open(ARTIFACTS, encoding="utf-8") as file:
        for line in file:
            fields = line.split()
            if line.startswith("#") or len(fields) < 4:
                continue
            found.append((*fields[:4], fields[4] if len(fields) > 4 else None))
    return found


def main(arguments):
    release = version()
    for preset, platform, kind, name, source in rows():
        name = name.replace("@VERSION@", release)
        say("\t".join((name, kind, platform, preset) + ((source.replace("@VERSION@", release),) if source else ())))
    return 0
