"""The tools packaging/tools.txt lists for each use, and which are missing."""

import os
import shutil

from . import plan
from .facts import TOOLS


def table():
    """(command, package, uses, platform) for every row; command is "-" for a
    package whose files nothing names."""
    rows = []
    with open(TOOLS, encoding="utf-8") as file:
        for line in file:
            fields = line.split()
            if line.startswith("#") or len(fields) != 4:
                continue
            rows.append((fields[0], fields[1], fields[2].split(","), fields[3]))
    return rows


def uses():
    return sorted({use for _, _, row_uses, _ in table() for use in row_uses})


def tools_for(use):
    """(command, package) for USE on every platform a release is built for."""
    platforms = {"all"} | {row[1] for row in plan.rows()}
    return [(command, package) for command, package, row_uses, platform in table()
            if command != "-" and use in row_uses and platform in platforms]


def missing(wanted=("release",)):
    """None when every command listed for each use is here; otherwise one
    line naming the packages that bring the missing ones."""
    packages = set()
    for use in wanted:
        for command, package in tools_for(use):
            found = os.path.exists(command) if command.startswith("/") else shutil.which(command)
            if not found:
                packages.add(package)
    parts = []
    if packages:
        parts.append("apt-get install " + " ".join(sorted(packages)))
    # faketime shares its clock through a POSIX semaphore in /dev/shm.
    if "release" in wanted and not os.access("/dev/shm", os.W_OK):
        parts.append("a writable /dev/shm (faketime needs one)")
    return "missing: " + "; ".join(parts) if parts else None
