#!/usr/bin/env bash
# Builds every release artifact twice from the committed tree (HEAD), in
# two fresh clones, and compares the two sets byte for byte, SHA256SUMS
# and the build record included. The second build differs from the first
# in everything that must not matter: a path of another length with a
# space in it, some seconds later, another umask, a locale that collates
# differently (en_US.UTF-8 against C.UTF-8), compiler and linker flags in
# the environment that would change the code, and an empty
# SOURCE_DATE_EPOCH. Then verify_release.sh must find the first set
# identical to a rebuild, and a copy with one byte changed must be named
# as differing. On the way: host flags must not reach the Windows build
# even outside release.sh, and release.sh must refuse a modified tree.
set -euo pipefail
cd "$(dirname "$0")/.."
repository=$PWD

if ! locale -a 2>/dev/null | grep -qix 'en_US.utf8'; then
  localedef -i en_US -f UTF-8 en_US.UTF-8 ||
    { echo "no en_US.UTF-8 locale, and localedef cannot make one" >&2; exit 1; }
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
first=$work/a
second="$work/a folder with a much longer name/b"
git clone --quiet --no-local "$repository" "$first"
git clone --quiet --no-local "$repository" "$second"
for clone in "$first" "$second"; do
  git -C "$clone" checkout --quiet --detach "$(git rev-parse HEAD)"
done

LC_ALL=C.UTF-8 bash "$first/packaging/release.sh" "$work/first" >/dev/null
sleep 3
(
  umask 0002
  export LC_ALL=en_US.UTF-8 SOURCE_DATE_EPOCH=
  export CFLAGS="-O0 -g" CXXFLAGS="-O0 -g -fno-stack-protector" CPPFLAGS="-DNDEBUG=0"
  export LDFLAGS="-Wl,-z,norelro -Wl,--build-id=sha1"
  bash "$second/packaging/release.sh" "$work/second" >/dev/null
)

status=0
# Host flags never reach the MinGW build, whoever configures it.
if ! (export CXXFLAGS="-O0 -DHOST_ONLY" LDFLAGS="-Wl,-z,relro" &&
  cmake --preset windows-release -S "$first" -B "$work/windows-with-host-flags" \
    >"$work/windows-with-host-flags.log" 2>&1); then
  echo "the Windows build does not configure with host CXXFLAGS and LDFLAGS:" >&2
  cat "$work/windows-with-host-flags.log" >&2
  status=1
elif grep -E '^CMAKE_(C|CXX)_FLAGS:|^CMAKE_EXE_LINKER_FLAGS:' "$work/windows-with-host-flags/CMakeCache.txt" |
  grep -qE 'HOST_ONLY|relro'; then
  echo "host CXXFLAGS or LDFLAGS reached the Windows build" >&2
  status=1
fi
# A tree with uncommitted changes is refused.
echo "// changed" >>"$first/src/main.cpp"
if bash "$first/packaging/release.sh" "$work/modified" >"$work/modified.log" 2>&1 ||
  ! grep -q -- --allow-modified "$work/modified.log"; then
  echo "release.sh did not refuse a tree with uncommitted changes:" >&2
  cat "$work/modified.log" >&2
  status=1
fi
git -C "$first" checkout --quiet -- src/main.cpp

for file in "$work"/first/*; do
  name=${file##*/}
  if ! cmp -s "$file" "$work/second/$name"; then
    echo "not reproducible: $name" >&2
    status=1
  fi
done
[ "$(ls "$work/first")" = "$(ls "$work/second")" ] || { echo "different file sets" >&2; status=1; }
[ $status = 0 ] && echo "every artifact reproducible: $(ls "$work/first" | tr '\n' ' ')"

# The published set verifies; a changed byte is found and named.
bash packaging/verify_release.sh "$work/first" >"$work/verify.log" 2>&1 || {
  echo "verify_release.sh failed on the release just built:" >&2
  cat "$work/verify.log" >&2
  status=1
}
tampered=$work/tampered
cp -r "$work/first" "$tampered"
zip=$(cd "$tampered" && ls tessera-*-win32.zip)
printf '\377' | dd of="$tampered/$zip" bs=1 seek=200 conv=notrunc status=none
if bash packaging/verify_release.sh "$tampered" >"$work/tampered.log" 2>&1; then
  echo "verify_release.sh passed a release with a changed byte in $zip" >&2
  status=1
elif ! grep -qx "$zip: differs" "$work/tampered.log"; then
  echo "verify_release.sh did not name $zip:" >&2
  cat "$work/tampered.log" >&2
  status=1
else
  echo "verify_release.sh: the release verifies, and a changed byte in $zip is named"
fi
exit $status
