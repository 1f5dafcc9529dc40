#!/usr/bin/env bash
# Builds every release artifact of this commit and gathers them in one
# folder, with a build record and SHA256SUMS:
#   tessera                         the Linux executable, as in the .deb
#   tessera_<version>_<arch>.deb
#   tessera-static                  the portable executable, as in the archive
#   tessera-<version>-<cpu>-linux.tar.gz
#   Tessera.exe                     the Windows executable, as in the zip and the MSI
#   tessera-<version>-win32.zip, tessera-<version>-win32.msi
#   tessera.winget.yaml, tessera.json   winget and Scoop manifests
#   tessera-<version>.buildinfo     the record of this build (not in SHA256SUMS)
#   SHA256SUMS                      the artifacts' hashes
#
#   packaging/release.sh [--allow-modified] [OUT]
#
# OUT (build/dist of this repository unless given) is taken from the
# caller's folder. It must be new, empty, or hold nothing but a release
# this script made, which is then replaced; nothing else is ever removed.
# The build is neutral: fresh build folders of its own, the C locale, a
# fixed umask, g++ and the MinGW compilers, and no compiler, flag or CMake
# variable from the environment. Every time inside the packages is
# SOURCE_DATE_EPOCH when it is set and not empty, and the release date
# otherwise. A tree with uncommitted changes is refused unless
# --allow-modified is given, and the record then says so.
# Exit status: 0 made, 1 refused or failed, each with one line saying why.
set -euo pipefail
export LC_ALL=C
me=release.sh
root=$(cd "$(dirname "$0")/.." && pwd)
fail() {
  echo "$me: $*" >&2
  exit 1
}

allow_modified=no
if [ "${1:-}" = --allow-modified ]; then
  allow_modified=yes
  shift
fi
[ $# -le 1 ] || fail "usage: $me [--allow-modified] [OUT]"
case ${1:-} in
  '') out=$root/build/dist ;;
  /*) out=$1 ;;
  *) out=$PWD/$1 ;;
esac

# shellcheck source=packaging/requirements.sh
. "$root/packaging/requirements.sh"
missing=$(missing_requirements)
[ -z "$missing" ] || fail "$missing"

# OUT is replaced only when it holds a previous release and nothing else:
# a record of ours, SHA256SUMS, and only files SHA256SUMS lists.
previous=()
if [ -e "$out" ] || [ -L "$out" ]; then
  [ -d "$out" ] && [ ! -L "$out" ] || fail "$out exists and is not a folder"
  if [ -n "$(ls -A "$out")" ]; then
    not_ours="$out is not empty and holds more than a release made by $me; name a new or empty folder"
    records=$(cd "$out" && ls -A | grep -c '\.buildinfo$' || true)
    [ "$records" = 1 ] && [ -f "$out/SHA256SUMS" ] || fail "$not_ours"
    grep -qx 'Source: tessera' "$out"/*.buildinfo || fail "$not_ours"
    listed=$(sed -n 's/^[0-9a-f]\{64\} [ *]//p' "$out/SHA256SUMS")
    for entry in "$out"/* "$out"/.[!.]* "$out"/..?*; do
      [ -e "$entry" ] || [ -L "$entry" ] || continue
      name=${entry##*/}
      [ -f "$entry" ] && [ ! -L "$entry" ] || fail "$not_ours"
      case $name in
        SHA256SUMS | *.buildinfo) ;;
        *) printf '%s\n' "$listed" | grep -qxF -- "$name" || fail "$not_ours" ;;
      esac
      previous+=("$entry")
    done
  fi
fi

# Nothing from the caller's environment chooses or flags a compiler, or
# steers CMake.
cleared=()
for variable in CC CXX RC CFLAGS CXXFLAGS CPPFLAGS LDFLAGS RCFLAGS \
  $(compgen -e | grep -E '^(CMAKE_|CCACHE_)' || true); do
  if [ -n "${!variable+set}" ]; then
    echo "$me: $variable cleared for the release (it was \"${!variable}\")" >&2
    cleared+=("$variable")
    unset "$variable"
  fi
done
umask 0022

cd "$root"
commit=$(git rev-parse --verify HEAD 2>&1) ||
  fail "git cannot read $root: $(printf '%s' "$commit" | head -1)"
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  [ $allow_modified = yes ] ||
    fail "the tree has uncommitted changes (git status); commit them, or pass --allow-modified to build it anyway"
  tree="modified (uncommitted changes, built with --allow-modified)"
  echo "$me: building a tree with uncommitted changes, as the record will say" >&2
else
  tree=clean
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Debian's interpreter writes the zip, so that its version is the one the
# record names.
python=$(command -v /usr/bin/python3 || command -v python3)

# Each preset in a folder of its own, its log kept for the one line that
# says why it failed.
step() {  # step PRESET WHAT COMMAND...
  "${@:3}" >>"$work/$1.log" 2>&1 ||
    fail "the $1 build failed ($2): $(grep -m1 -iE 'error|fail' "$work/$1.log" || tail -1 "$work/$1.log")"
}
configure() { step "$1" configure cmake --preset "$1" -B "$work/$1" "${@:2}"; }
package() {
  step "$1" build cmake --build "$work/$1"
  step "$1" package cpack --config "$work/$1/CPackConfig.cmake" -B "$work/$1/packages"
}
# The release's one time, set for every later step (packaging/
# release_epoch.cmake says which), from the facts the configure wrote.
configure release -DCMAKE_CXX_COMPILER=g++
release_epoch=$(sed -n 's/^TESSERA_RELEASE_EPOCH=//p' "$work/release/release_facts.txt")
SOURCE_DATE_EPOCH=$(cmake -DRELEASE_EPOCH="$release_epoch" -P packaging/release_epoch.cmake)
export SOURCE_DATE_EPOCH
package release
step release "the portable archive" cmake --build "$work/release" --target portable_archive
configure windows-release -DPython3_EXECUTABLE="$python"
package windows-release

dist=$work/dist
mkdir "$dist"
linux=$work/release/packages
windows=$work/windows-release/packages
cp "$linux"/tessera_*.deb "$linux"/tessera-*-linux.tar.gz "$linux"/tessera-static "$dist"
cp "$windows"/Tessera.exe "$windows"/tessera-*-win32.zip "$windows"/tessera-*-win32.msi \
  "$windows"/tessera.winget.yaml "$windows"/tessera.json "$dist"
# The loose executable is the one the .deb installs, byte for byte.
dpkg-deb --fsys-tarfile "$dist"/tessera_*.deb | tar -xO ./usr/bin/tessera >"$dist/tessera"
chmod 755 "$dist/tessera"

# Listed in the C locale's order, whoever builds.
(cd "$dist" && ls | sort | xargs -d '\n' sha256sum -- >"$work/SHA256SUMS")
version=$(sed -n "s/^TESSERA_VERSION=//p" "$work/release/release_facts.txt")
bash packaging/write_buildinfo.sh "$dist" "$version" "$commit" "$tree" "$SOURCE_DATE_EPOCH" "$python" \
  "${cleared[@]}" >"$work/record"
mv "$work/SHA256SUMS" "$dist/SHA256SUMS"
mv "$work/record" "$dist/tessera-$version.buildinfo"

# Only now is OUT touched: the previous release's files go, the new come.
[ ${#previous[@]} = 0 ] || rm -f -- "${previous[@]}"
mkdir -p "$out"
cp -p "$dist"/* "$out"
echo "$me: tessera $version, commit $commit ($tree): $(($(wc -l <"$out/SHA256SUMS"))) artifacts in $out"
