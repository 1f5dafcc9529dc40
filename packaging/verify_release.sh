#!/usr/bin/env bash
# Checks a published release against its own commit, from the files alone:
#   packaging/verify_release.sh DIR
# DIR holds the release's SHA256SUMS and tessera-<version>.buildinfo, and
# any of its artifacts. The script
#   1. checks each artifact present against SHA256SUMS;
#   2. compares the toolchain the record names with the one installed
#      here, and warns of every package whose version differs (the bytes
#      may then differ for that reason alone);
#   3. rebuilds the recorded commit, taken from this repository, in a
#      temporary folder with packaging/release.sh and the recorded
#      SOURCE_DATE_EPOCH;
#   4. prints, for each artifact of SHA256SUMS, "identical" or "differs".
# It exits 0 only when every artifact is identical; a rebuild that
# differs is kept, and diffoscope, when installed, is named to show how.
set -uo pipefail
export LC_ALL=C
[ $# = 1 ] || { echo "usage: $0 RELEASE_DIR" >&2; exit 2; }
repository=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "$1" && pwd) || exit 2
say() { echo "verify_release.sh: $*" >&2; }

sums=$dir/SHA256SUMS
records=("$dir"/*.buildinfo)
[ -f "$sums" ] || { say "no SHA256SUMS in $dir"; exit 1; }
[ ${#records[@]} = 1 ] && [ -f "${records[0]}" ] ||
  { say "$dir must hold exactly one .buildinfo"; exit 1; }
record=${records[0]}
field() { sed -n "s/^$1: //p" "$record"; }

status=0
echo "== the files present, against SHA256SUMS"
while read -r hash name; do
  name=${name#\*}
  if [ ! -e "$dir/$name" ]; then
    echo "$name: not present; compared with the rebuild by its hash"
  elif [ "$(sha256sum <"$dir/$name" | cut -d' ' -f1)" = "$hash" ]; then
    echo "$name: matches SHA256SUMS"
  else
    echo "$name: differs from SHA256SUMS"
    status=1
  fi
done <"$sums"

echo "== the toolchain recorded, against this machine's"
recorded=$(sed -n '/^Installed-Build-Depends:$/,/^[^ ]/{/^ /p}' "$record")
names=$(printf '%s\n' "$recorded" | sed 's/^ \([^ ]*\) .*/\1/')
# shellcheck disable=SC2086
here=$(bash "$repository/packaging/toolchain.sh" $names)
mismatches=$(diff <(printf '%s\n' "$recorded") <(printf '%s\n' "$here") | sed -n 's/^> //p')
if [ -z "$mismatches" ]; then
  echo "every package as recorded"
else
  printf '%s\n' "$mismatches" | while read -r line; do
    package=${line%% *}
    echo "warning: $line here, $(printf '%s\n' "$recorded" | grep -F " $package " | sed 's/^ [^ ]* //') in the release: the bytes may differ for that reason alone"
  done
fi

commit=$(field Commit)
epoch=$(field Source-Date-Epoch)
tree=$(field Tree)
if [ "$tree" != clean ]; then
  say "the release was built from a tree with uncommitted changes ($tree): its commit cannot reproduce it"
  exit 1
fi
if ! git -C "$repository" cat-file -e "$commit^{commit}" 2>/dev/null; then
  say "commit $commit is not in $repository; fetch it first"
  exit 1
fi

echo "== rebuilding commit $commit with SOURCE_DATE_EPOCH=$epoch"
work=$(mktemp -d)
keep=no
trap '[ $keep = yes ] || rm -rf "$work"' EXIT
git clone --quiet --no-local --no-checkout "$repository" "$work/source" &&
  git -C "$work/source" checkout --quiet --detach "$commit" || { say "cannot check out $commit"; exit 1; }
if ! SOURCE_DATE_EPOCH=$epoch bash "$work/source/packaging/release.sh" "$work/rebuilt" \
  >"$work/release.log" 2>&1; then
  keep=yes
  say "the rebuild failed; see $work/release.log"
  exit 1
fi

echo "== the rebuild, against the release"
# A file present is compared itself; one absent, by its published hash.
while read -r hash name; do
  name=${name#\*}
  [ -e "$dir/$name" ] && hash=$(sha256sum <"$dir/$name" | cut -d' ' -f1)
  if [ ! -e "$work/rebuilt/$name" ]; then
    echo "$name: differs (the rebuild has no such file)"
    status=1
  elif [ "$(sha256sum <"$work/rebuilt/$name" | cut -d' ' -f1)" = "$hash" ]; then
    echo "$name: identical"
  else
    echo "$name: differs"
    status=1
    keep=yes
    if command -v diffoscope >/dev/null && [ -e "$dir/$name" ]; then
      echo "  diffoscope '$dir/$name' '$work/rebuilt/$name' shows how"
    fi
  fi
done <"$sums"
if cmp -s "$sums" "$work/rebuilt/SHA256SUMS"; then
  echo "SHA256SUMS: identical"
else
  echo "SHA256SUMS: differs"
  status=1
  keep=yes
fi
if [ $keep = yes ]; then
  echo "the rebuild is kept in $work/rebuilt"
  command -v diffoscope >/dev/null || echo "(apt-get install diffoscope to see what differs)"
fi
[ $status = 0 ] && echo "every artifact identical"
exit $status
