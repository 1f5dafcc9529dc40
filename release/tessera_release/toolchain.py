"""The Debian packages a release build runs, as " <package>[:<arch>] (= <version>)"
lines, in the spirit of Debian's Installed-Build-Depends. Packages are
found from the files, so that no version-suffixed name is written here and
another Debian release names its own."""

import os
import re
import shutil

from . import processes, requirements

_FORMAT = "${db:Status-Abbrev}\\t${Package}\\t${Architecture}\\t${Version}\\t${binary:Package}\\t${Provides}\\t${Pre-Depends}, ${Depends}\\n"


def _run(*command):
    return processes.run(command, capture_output=True, text=True, errors="surrogateescape", check=False).stdout


def architecture():
    return _run("dpkg", "--print-architecture").strip()


def installed():
    """Package name to (binary name, version, dependencies), for the builder's
    own architecture and "all" only: a foreign copy of a library (libc6:i386
    beside libc6:amd64, for Wine) builds nothing here."""
    arch = architecture()
    packages = {}
    for line in _run("dpkg-query", "-W", "-f=" + _FORMAT).splitlines():
        fields = line.split("\t")
        if len(fields) == 7 and fields[0].startswith("ii") and fields[2] in (arch, "all"):
            packages[fields[1]] = fields[3:]
    return packages


def versions(names):
    """A line for each package named, as installed here ("none" when it is not)."""
    packages = installed()
    lines = []
    for name in names:
        name = name.split(":")[0]
        if name in packages:
            lines.append(f" {packages[name][1]} (= {packages[name][0]})")
        else:
            lines.append(f" {name} (= none)")
    return lines


def _loaded(path):
    """PATH and the shared libraries it loads, each also as its target."""
    files = [path, os.path.realpath(path)]
    for line in _run("ldd", path).splitlines():
        words = line.split()
        if len(words) >= 3 and words[1] == "=>" and words[2].startswith("/"):
            files += [words[2], os.path.realpath(words[2])]
        elif words and words[0].startswith("/"):
            files += [words[0], os.path.realpath(words[0])]
    return files


def build_depends(compilers, uses):
    """Every installed package the build runs: those owning the programs of
    USES' rows, and of each (compiler, the runtime's parts its platform
    links) of COMPILERS its own programs and libraries and those parts,
    with the libraries they load, and the closure of their dependencies."""
    files = []
    for use in uses:
        for command, _ in requirements.tools_for(use):
            path = shutil.which(command)
            if path:
                files.append(path)
    for compiler, runtime in compilers:
        if not os.access(compiler, os.X_OK):
            continue
        for part in ("cc1plus", "lto1", "lto-wrapper", "collect2", "as", "ld"):
            files.append(_run(compiler, f"-print-prog-name={part}").strip())
        for part in ("libstdc++.a", "libgcc.a", *runtime):
            found = _run(compiler, f"-print-file-name={part}").strip()
            if found != part:
                files.append(found)
    # The interpreter the build runs, and the module that writes the zip.
    if os.access("/usr/bin/python3", os.X_OK):
        files += ["/usr/bin/python3", _run("/usr/bin/python3", "-c", "import zipfile; print(zipfile.__file__)").strip()]
    files += [line for line in _run("dpkg", "-L", "libfaketime").splitlines() if "/libfaketime.so" in line][:1]
    resolved = []
    for file in files:
        if not file.startswith("/"):
            file = shutil.which(file) or ""
            if not file:
                continue
        resolved += _loaded(file)
    # dpkg knows a file by the path it was installed as, which links and
    # merged /usr hide: the path and the path outside /usr are asked.
    asked = sorted({p for path in resolved for p in (path, re.sub(r"^/usr/", "/", path))})
    seeds = set()
    for line in _run("dpkg", "-S", *asked).splitlines():
        owners = line.split(": ", 1)[0]
        seeds.update(owner.split(":")[0] for owner in owners.split(", "))
    return _closure(installed(), seeds)


def _closure(packages, seeds):
    providers = {}
    for name, (_, _, provides, _) in packages.items():
        for provided in re.split(r", *", provides):
            provided = provided.split(" ")[0]
            if provided:
                providers.setdefault(provided, name)
    seen, queue = set(), sorted(seeds)
    while queue:
        name = queue.pop(0)
        if not name or name in seen or name not in packages:
            continue
        seen.add(name)
        for alternatives in re.split(r", *", packages[name][3]):
            for choice in re.split(r" *\| *", alternatives):
                choice = re.split(r"[ (:]", choice.strip(), maxsplit=1)[0]
                if choice in packages:
                    queue.append(choice)
                    break
                if choice in providers:
                    queue.append(providers[choice])
                    break
    return sorted(f" {packages[name][1]} (= {packages[name][0]})" for name in seen)
