#!/usr/bin/env bash
# Every release artifact built twice from the committed tree (HEAD), the
# fixture's release and its twin (tests/release/fixture.sh), compared byte
# for byte. The twin differs from the first in everything that must not
# matter: a path of another length with a space in it, a clone made with
# core.autocrlf=true, some seconds later, another umask, a locale that
# collates differently (en_US.UTF-8 against C.UTF-8), other compilers and
# flags in the environment (CC, CXX, CFLAGS, CPATH, CMAKE_BUILD_TYPE...), a
# relative OUT from another folder, and an empty SOURCE_DATE_EPOCH; both
# are signed, SHA256SUMS with OpenPGP and the Windows files with
# Authenticode, so that the signatures too are the same; and the twin's
# build folders are on a tmpfs, the first's not. BUILDING.md must name
# every artifact; then the verifier's table of cases
# (check_verify_release.sh) runs on the first release, the twin as its
# rebuild, with the verifier's TMPDIR on a tmpfs.
#   tests/release/check_reproducible.sh
# Exit status: 0 every check passed, 1 one failed, 2 a usage error.
set -euo pipefail
# shellcheck source=tests/release/check_prologue.sh
. "$(dirname "$(readlink -f "$0")")/check_prologue.sh" "$@"
cd "$(dirname "$(readlink -f "$0")")/../.."

if ! locale -a 2>/dev/null | grep -qix 'en_US.utf8'; then
  localedef -i en_US -f UTF-8 en_US.UTF-8 ||
    { echo "no en_US.UTF-8 locale, and localedef cannot make one" >&2; exit 1; }
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # another user reads a fixture made here
# shellcheck source=tests/release/fixture.sh
. tests/release/fixture.sh
fixture_in "$work"
first=$fixture/current second=$fixture/twin

status=0
failed() {
  echo "FAILED: $*" >&2
  status=1
}

# The twin built with its TMPDIR, so its build folders, on a tmpfs, the
# first elsewhere: the figures a file system gives (a folder's size)
# reach no artifact.
first_on=$(head -n 1 "$fixture/current.log") twin_on=$(head -n 1 "$fixture/twin.log")
if [ "$twin_on" = "TMPDIR on tmpfs" ] && [[ $first_on = "TMPDIR on "* ]] && [ "$first_on" != "$twin_on" ]; then
  echo "the twin built on a tmpfs, the first release ${first_on#TMPDIR }"
elif [ "${CI:-}" = true ]; then
  failed "the twin and the first release were not built on a tmpfs and another file system: $first_on; $twin_on"
else
  echo "SKIPPED: the twin on a tmpfs, the first elsewhere (first: $first_on; twin: $twin_on)"
fi

grep -q 'CXX cleared' "$fixture/twin.log" && grep -q 'CPATH cleared' "$fixture/twin.log" ||
  failed "tessera-release build did not say it cleared CXX and CPATH"

# Host flags never reach the MinGW build, whoever configures it.
if ! (export CXXFLAGS="-O0 -DHOST_ONLY" LDFLAGS="-Wl,-z,relro" &&
  cmake --preset windows-release -S "$fixture/clone" -B "$work/windows-with-host-flags" \
    >"$work/windows-with-host-flags.log" 2>&1); then
  failed "the Windows build does not configure with host CXXFLAGS and LDFLAGS: $(cat "$work/windows-with-host-flags.log")"
elif grep -E '^CMAKE_(C|CXX)_FLAGS:|^CMAKE_EXE_LINKER_FLAGS:' "$work/windows-with-host-flags/CMakeCache.txt" |
  grep -qE 'HOST_ONLY|relro'; then
  failed "host CXXFLAGS or LDFLAGS reached the Windows build"
fi
for file in "$first"/*; do
  name=${file##*/}
  # The record names the variables cleared; its facts are checked below.
  [[ $name = *.buildinfo ]] && continue
  cmp -s "$file" "$second/$name" || failed "not reproducible: $name"
done
[ "$(ls "$first")" = "$(ls "$second")" ] || failed "different file sets"
[ $status = 0 ] && echo "every artifact reproducible, the signatures too: $(find "$first" -mindepth 1 -maxdepth 1 ! -name '*.buildinfo' -printf '%f\n' | sort | paste -sd' ')"

# BUILDING.md's list of what a release holds names every artifact, the
# version written as <version>.
while read -r _ name; do
  grep -qF -- "\`${name//$version/<version>}\`" BUILDING.md || failed "BUILDING.md does not name ${name//$version/<version>}"
done <"$first/SHA256SUMS"

# The verifier's TMPDIR, where it clones and rebuilds, on a tmpfs of its
# own, as /tmp is on many systems; a mount namespace of the check's own
# takes it away at the end.
if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  mkdir "$work/tmpfs"
  unshare --mount --propagation private -- bash -c \
    'mount -t tmpfs -o mode=1777 tmpfs "$0" && echo "verify with TMPDIR on $(stat -f -c %T "$0")" &&
      TMPDIR=$0 exec bash tests/release/check_verify_release.sh "$@"' \
    "$work/tmpfs" "$first" "$fixture/clone" "$second" || status=1
else
  [ "${CI:-}" != true ] || failed "verify with TMPDIR on a tmpfs needs root and unshare"
  echo "SKIPPED: verify with TMPDIR on a tmpfs (needs root and unshare)"
  bash tests/release/check_verify_release.sh "$first" "$fixture/clone" "$second" || status=1
fi
exit $status
