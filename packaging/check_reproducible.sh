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
# as differing.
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
