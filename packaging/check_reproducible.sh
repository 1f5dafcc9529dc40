#!/usr/bin/env bash
# Builds every release artifact twice from the committed tree (HEAD), in
# two fresh copies whose paths differ in length, some seconds apart and under
# another umask, and compares the two sets byte for byte. Then checks the
# first set against its SHA256SUMS.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
first=$work/a
second=$work/a-folder-with-a-much-longer-name/b
mkdir -p "$first" "$second"
git archive HEAD | tar -x -C "$first"
git archive HEAD | tar -x -C "$second"

bash "$first/packaging/release.sh" "$work/first" >/dev/null
sleep 3
(umask 0002 && bash "$second/packaging/release.sh" "$work/second" >/dev/null)

status=0
for file in "$work"/first/*; do
  name=${file##*/}
  if ! cmp -s "$file" "$work/second/$name"; then
    echo "not reproducible: $name" >&2
    status=1
  fi
done
[ "$(ls "$work/first")" = "$(ls "$work/second")" ] || { echo "different file sets" >&2; status=1; }
(cd "$work/first" && sha256sum -c SHA256SUMS) || status=1
[ $status = 0 ] && echo "every artifact reproducible: $(ls "$work/first" | tr '\n' ' ')"
exit $status
