#!/usr/bin/env bash
# Builds every release artifact twice from the committed tree (HEAD), in
# two fresh clones, and compares the two sets byte for byte. The second
# build differs from the first in everything that must not matter: a path
# of another length with a space in it, a clone made with
# core.autocrlf=true, some seconds later, another umask, a locale that
# collates differently (en_US.UTF-8 against C.UTF-8), other compilers and
# flags in the environment (CC, CXX, CFLAGS, CPATH, CMAKE_BUILD_TYPE...), a
# relative OUT from another folder, and an empty SOURCE_DATE_EPOCH.
# BUILDING.md must name every artifact; then the verifier's table of cases
# (check_verify_release.sh) runs on the first release.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/../.."
repository=$PWD

if ! locale -a 2>/dev/null | grep -qix 'en_US.utf8'; then
  localedef -i en_US -f UTF-8 en_US.UTF-8 ||
    { echo "no en_US.UTF-8 locale, and localedef cannot make one" >&2; exit 1; }
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # another user reads the first clone below
first=$work/a
second="$work/a folder with a much longer name/b"
git clone --quiet --no-local "$repository" "$first"
git -c core.autocrlf=true clone --quiet --no-local "$repository" "$second"
# Each clone's HEAD tagged as a release is, whatever tags it took.
version=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt)
for clone in "$first" "$second"; do
  git -C "$clone" checkout --quiet --detach "$(git rev-parse HEAD)"
  git -C "$clone" -c user.name=check -c user.email=check@invalid tag -f -a "v$version" -m "tessera $version" >/dev/null
done

status=0
failed() {
  echo "FAILED: $*" >&2
  status=1
}

(cd "$work" && LC_ALL=C.UTF-8 "$first/release/tessera-release" build first >/dev/null 2>"$work/first.log") ||
  { cat "$work/first.log" >&2 && failed "the first build failed" && exit 1; }
sleep 3
(
  umask 0002
  export LC_ALL=en_US.UTF-8 SOURCE_DATE_EPOCH=
  export CC=clang CXX="g++ -march=haswell" CMAKE_BUILD_TYPE=Debug CMAKE_GENERATOR="Unix Makefiles"
  export CFLAGS="-O0 -g" CXXFLAGS="-O0 -g -fno-stack-protector" CPPFLAGS="-DNDEBUG=0"
  export LDFLAGS="-Wl,-z,norelro -Wl,--build-id=sha1" CPATH=$work/nothing PYTHONPATH=$work/nothing
  cd "$second/.."
  "$second/release/tessera-release" build "$work/second" >/dev/null 2>"$work/second.log"
) || { cat "$work/second.log" >&2 && failed "the second build failed" && exit 1; }
grep -q 'CXX cleared' "$work/second.log" && grep -q 'CPATH cleared' "$work/second.log" ||
  failed "tessera-release build did not say it cleared CXX and CPATH"

# Host flags never reach the MinGW build, whoever configures it.
if ! (export CXXFLAGS="-O0 -DHOST_ONLY" LDFLAGS="-Wl,-z,relro" &&
  cmake --preset windows-release -S "$first" -B "$work/windows-with-host-flags" \
    >"$work/windows-with-host-flags.log" 2>&1); then
  failed "the Windows build does not configure with host CXXFLAGS and LDFLAGS: $(cat "$work/windows-with-host-flags.log")"
elif grep -E '^CMAKE_(C|CXX)_FLAGS:|^CMAKE_EXE_LINKER_FLAGS:' "$work/windows-with-host-flags/CMakeCache.txt" |
  grep -qE 'HOST_ONLY|relro'; then
  failed "host CXXFLAGS or LDFLAGS reached the Windows build"
fi
for file in "$work"/first/*; do
  name=${file##*/}
  # The record names the variables cleared; its facts are checked below.
  [[ $name = *.buildinfo ]] && continue
  cmp -s "$file" "$work/second/$name" || failed "not reproducible: $name"
done
[ "$(ls "$work/first")" = "$(ls "$work/second")" ] || failed "different file sets"
[ $status = 0 ] && echo "every artifact reproducible: $(cd "$work/first" && ls | grep -v '\.buildinfo$' | paste -sd' ')"

# BUILDING.md's list of what a release holds names every artifact, the
# version written as <version>.
while read -r _ name; do
  grep -qF -- "\`${name//$version/<version>}\`" BUILDING.md || failed "BUILDING.md does not name ${name//$version/<version>}"
done <"$work/first/SHA256SUMS"

# The second build is a rebuild of the same commit: the tamper table
# compares against it.
bash tests/release/check_verify_release.sh "$work/first" "$first" "$work/second" || status=1
exit $status
