#!/usr/bin/env bash
# Builds every release artifact of this commit and gathers them in one
# folder (build/dist unless given), with a build record and SHA256SUMS:
#   tessera                         the Linux executable, as in the .deb
#   tessera_<version>_<arch>.deb
#   tessera-static                  the portable executable, as in the archive
#   tessera-<version>-<cpu>-linux.tar.gz
#   Tessera.exe                     the Windows executable, as in the zip and the MSI
#   tessera-<version>-win32.zip, tessera-<version>-win32.msi
#   tessera.winget.yaml, tessera.json   winget and Scoop manifests
#   tessera-<version>.buildinfo     commit, time, toolchain and hashes
#   SHA256SUMS
#
#   packaging/release.sh [--allow-modified] [OUT]
#
# The build is neutral: fresh build folders of its own, the C locale, a
# fixed umask, and no compiler or linker flags from the environment. Every
# time inside the packages is SOURCE_DATE_EPOCH when it is set and not
# empty, and the release date otherwise. A tree with uncommitted changes is
# refused unless --allow-modified is given, and the record then says so.
# Needs the Debian packages that the README lists (not Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

allow_modified=no
if [ "${1:-}" = --allow-modified ]; then
  allow_modified=yes
  shift
fi
out=${1:-build/dist}

export LC_ALL=C
umask 0022
for flags in CFLAGS CXXFLAGS CPPFLAGS LDFLAGS; do
  if [ -n "${!flags+set}" ]; then
    echo "release.sh: $flags cleared for the release (it was \"${!flags}\")" >&2
    unset "$flags"
  fi
done
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  unset SOURCE_DATE_EPOCH
fi

commit=$(git rev-parse --verify HEAD) || {
  echo "release.sh: not a git checkout; the record needs the commit" >&2
  exit 1
}
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  if [ $allow_modified = no ]; then
    echo "release.sh: the tree has uncommitted changes (git status); commit them, or pass" \
      "--allow-modified to build it anyway" >&2
    exit 1
  fi
  tree="modified (uncommitted changes, built with --allow-modified)"
  echo "release.sh: building a tree with uncommitted changes, as the record will say" >&2
else
  tree=clean
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Debian's interpreter writes the zip, so that its version is the one the
# record names.
python=$(command -v /usr/bin/python3 || command -v python3)

build() {  # build PRESET [CMAKE_ARGS...]: configure, build and package in a folder of its own
  cmake --preset "$1" -B "$work/$1" "${@:2}" >/dev/null
  cmake --build "$work/$1" >/dev/null
  cpack --config "$work/$1/CPackConfig.cmake" -B "$work/$1/packages" >/dev/null
}
build release
cmake --build "$work/release" --target portable_archive >/dev/null
build windows-release -DPython3_EXECUTABLE="$python"

rm -rf "$out"
mkdir -p "$out"
linux=$work/release/packages
windows=$work/windows-release/packages
cp "$linux"/tessera_*.deb "$linux"/tessera-*-linux.tar.gz "$linux"/tessera-static "$out"
cp "$windows"/Tessera.exe "$windows"/tessera-*-win32.zip "$windows"/tessera-*-win32.msi \
  "$windows"/tessera.winget.yaml "$windows"/tessera.json "$out"
# The loose executable is the one the .deb installs, byte for byte.
dpkg-deb --fsys-tarfile "$out"/tessera_*.deb | tar -xO ./usr/bin/tessera >"$out/tessera"
chmod 755 "$out/tessera"

version=$(sed -n "s/^TESSERA_VERSION=//p" "$work/release/release_facts.txt")
epoch=${SOURCE_DATE_EPOCH:-$(sed -n 's/^TESSERA_RELEASE_EPOCH=//p' "$work/release/release_facts.txt")}
bash packaging/write_buildinfo.sh "$out" "$version" "$commit" "$tree" "$epoch" "$python" \
  >"$work/buildinfo"
mv "$work/buildinfo" "$out/tessera-$version.buildinfo"

# Listed in the C locale's order, whoever builds.
(cd "$out" && ls | sort | grep -vx SHA256SUMS | xargs -d '\n' sha256sum -- >SHA256SUMS)
cat "$out/SHA256SUMS"
