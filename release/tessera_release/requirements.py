"""The tools packaging/tools.txt lists for each use, and which are missing."""

import os
import shutil
import subprocess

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


def _dpkg(option):
    """dpkg's answer to OPTION, its words; none where there is no dpkg."""
    try:
        done = subprocess.run(["dpkg", option], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              check=False)
    except OSError:
        return []
    return done.stdout.split() if done.returncode == 0 else []


def install_steps(packages, native, foreign):
    """The commands that install PACKAGES, as one line, on a machine whose
    dpkg is of architecture NATIVE and knows the architectures FOREIGN: an
    architecture a package names (libc6:arm64) that dpkg does not know
    yet is added first, since apt finds no package of it before; then the
    package lists, which a fresh machine may not have or an added
    architecture needs."""
    architectures = sorted({package.split(":", 1)[1] for package in packages if ":" in package}
                           - {native, *foreign})
    steps = [f"dpkg --add-architecture {architecture}" for architecture in architectures]
    steps += ["apt-get update", "apt-get install " + " ".join(sorted(packages))]
    return " && ".join(steps)


def missing(wanted=("release",)):
    """None when every command listed for each use is here; otherwise one
    line of what to do: the commands that install the packages that bring
    the missing ones, and what else is lacking."""
    packages = set()
    for use in wanted:
        for command, package in tools_for(use):
            found = os.path.exists(command) if command.startswith("/") else shutil.which(command)
            if not found:
                packages.add(package)
    parts = []
    if packages:
        native = _dpkg("--print-architecture")
        parts.append(install_steps(packages, native[0] if native else None, _dpkg("--print-foreign-architectures")))
    # faketime shares its clock through a POSIX semaphore in /dev/shm.
    if "release" in wanted and not os.access("/dev/shm", os.W_OK):
        parts.append("a writable /dev/shm (faketime needs one)")
    return "missing: " + "; ".join(parts) if parts else None
