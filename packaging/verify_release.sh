#!/usr/bin/env bash
# Checks a published release against a rebuild of its own commit:
#   packaging/verify_release.sh RELEASE_DIR
# RELEASE_DIR (taken from the caller's folder) holds the release's
# SHA256SUMS and tessera-<version>.buildinfo, and any of its artifacts.
# The script reads the record field by field, warns of every package whose
# version here differs from the record's, rebuilds the recorded commit of
# the repository this script belongs to in a temporary folder, with
# release.sh and the recorded SOURCE_DATE_EPOCH, and gives every file one
# line: an artifact present is compared itself, one absent by the hash
# SHA256SUMS publishes, and a file SHA256SUMS does not list is named.
# The last line is the verdict:
#   verified: N artifacts identical to a rebuild of commit X (version V)
#   NOT verified: <files>
#   cannot verify: <cause>
# Exit status: 0 verified, 1 something differs or is unlisted, 2 the check
# could not be made. A rebuild that differs is kept for diffoscope.
set -uo pipefail
export LC_ALL=C
me=verify_release.sh
repository=$(cd "$(dirname "$0")/.." && pwd)
cannot() {
  echo "cannot verify: $*"
  exit 2
}
hash_of() { sha256sum <"$1" | cut -d' ' -f1; }

[ $# = 1 ] && [ -n "$1" ] || { echo "usage: $me RELEASE_DIR" >&2; exit 2; }
dir=$(cd -- "$1" 2>/dev/null && pwd) || cannot "no folder $1"

# shellcheck source=packaging/requirements.sh
. "$repository/packaging/requirements.sh"
missing=$(missing_requirements)
[ -z "$missing" ] || cannot "$missing"

sums=$dir/SHA256SUMS
[ -f "$sums" ] || cannot "$dir has no SHA256SUMS"
shopt -s nullglob
records=("$dir"/*.buildinfo)
shopt -u nullglob
[ ${#records[@]} = 1 ] || cannot "$dir must hold exactly one .buildinfo (it holds ${#records[@]})"
record=${records[0]}
record_name=${record##*/}

# Both are read with CR LF line ends too, as sha256sum -c reads them.
[ -z "$(tr -cd '\r' <"$sums")" ] || echo "note: SHA256SUMS has CR LF line ends; read as plain lines"
record_text=$(tr -d '\r' <"$record")
field() { printf '%s\n' "$record_text" | sed -n "s/^$1: //p" | head -1; }

# The record, field by field. It describes one build on one machine, so
# it is not itself an artifact: only its facts are checked.
version=$(field Version) commit=$(field Commit) epoch=$(field Source-Date-Epoch) tree=$(field Tree)
[ "$(field Source)" = tessera ] || cannot "$record_name is not a record of a tessera release"
[[ $commit =~ ^[0-9a-f]{40}$ ]] || cannot "$record_name has no Commit of 40 hexadecimal digits"
[[ $epoch =~ ^[0-9]+$ ]] || cannot "$record_name has no Source-Date-Epoch"
[ -n "$version" ] || cannot "$record_name has no Version"
[ "$tree" = clean ] ||
  cannot "the release was built from a tree with uncommitted changes ($tree): no commit reproduces it"
here_arch=$(dpkg --print-architecture)
[ "$(field Build-Architecture)" = "$here_arch" ] ||
  cannot "the release was built on $(field Build-Architecture); this machine is $here_arch"

declare -A listed present rebuilt
bad=()
line_number=0
while IFS= read -r line || [ -n "$line" ]; do
  line=${line%$'\r'}
  line_number=$((line_number + 1))
  # "<hash>  <name>" or "<hash> *<name>"; a name is a plain file name.
  if [[ $line =~ ^([0-9a-f]{64})\ [\ *]([^/]+)$ ]] && [[ ${BASH_REMATCH[2]} != .* ]] &&
    [ -z "${listed[${BASH_REMATCH[2]}]+set}" ]; then
    listed[${BASH_REMATCH[2]}]=${BASH_REMATCH[1]}
  else
    echo "SHA256SUMS: line $line_number is not \"<sha256>  <file name>\", or names a file twice"
    bad+=(SHA256SUMS)
  fi
done <"$sums"
for file in "$dir"/* "$dir"/.[!.]* "$dir"/..?*; do
  [ -e "$file" ] || [ -L "$file" ] || continue
  name=${file##*/}
  [ "$name" = SHA256SUMS ] || [ "$file" = "$record" ] && continue
  if [ -f "$file" ]; then present[$name]=$(hash_of "$file"); else present[$name]=not-a-file; fi
done

echo "== the toolchain recorded, against this machine's"
recorded=$(printf '%s\n' "$record_text" | sed -n '/^Installed-Build-Depends:$/,/^[^ ]/{/^ /p}' | sort)
names=$(printf '%s\n' "$recorded" | sed -n 's/^ \([^ ]*\) .*/\1/p')
# shellcheck disable=SC2086
here=$(bash "$repository/packaging/toolchain.sh" $names | sort)
differing=$(comm -13 <(printf '%s\n' "$recorded") <(printf '%s\n' "$here") | grep . || true)
if [ -z "$differing" ]; then
  echo "every recorded package as recorded"
else
  while read -r package _ installed; do
    was=$(printf '%s\n' "$recorded" | awk -v p="$package" '$1 == p { $1 = ""; print substr($0, 2) }')
    echo "warning: $package ${installed%)} here, ${was#(= } in the record; alone it does not fail the check"
  done <<<"$differing"
fi

# The repository that holds this script, and the commit in it. git reads
# it twice: here, and through upload-pack for the clone, which heeds only
# the user's own settings and knows a work tree by its .git folder.
if ! reason=$({ git -C "$repository" rev-parse --git-dir && git ls-remote "$repository" HEAD; } 2>&1 >/dev/null); then
  reason=$(printf '%s\n' "$reason" | grep -m1 . | sed 's/^fatal: //')
  case $reason in
    *"dubious ownership"*)
      cannot "git refuses to read $repository ($reason); allow it with: git config --global --add safe.directory $repository && git config --global --add safe.directory $repository/.git" ;;
    *) cannot "git cannot read $repository: $reason" ;;
  esac
fi
git -C "$repository" cat-file -e "$commit^{commit}" 2>/dev/null ||
  cannot "commit $commit is not in $repository; fetch it first (git fetch origin)"

echo "== rebuilding commit $commit with SOURCE_DATE_EPOCH=$epoch"
work=$(mktemp -d)
keep=no
trap '[ $keep = yes ] || rm -rf "$work"' EXIT
# The repository's .gitattributes keeps LF line ends; the settings say so
# too, for a commit older than it.
if ! git -c core.autocrlf=false clone --quiet --no-local --no-checkout "$repository" "$work/source" \
  >"$work/clone.log" 2>&1 ||
  ! git -C "$work/source" -c core.autocrlf=false checkout --quiet --detach "$commit" >>"$work/clone.log" 2>&1; then
  cannot "git cannot check out $commit: $(grep -m1 . "$work/clone.log")"
fi
if ! SOURCE_DATE_EPOCH=$epoch bash "$work/source/packaging/release.sh" "$work/rebuilt" \
  >"$work/release.log" 2>&1; then
  keep=yes
  cannot "the rebuild failed ($(grep -m1 'release.sh:' "$work/release.log" || tail -1 "$work/release.log")); its log is $work/release.log"
fi
for file in "$work/rebuilt"/*; do
  name=${file##*/}
  [ "$name" = SHA256SUMS ] || [[ $name = *.buildinfo ]] || rebuilt[$name]=$(hash_of "$file")
done

echo "== every file, against the rebuild"
identical=0 differ_rebuild=0
for name in $(printf '%s\n' "${!listed[@]}" "${!present[@]}" "${!rebuilt[@]}" | sort -u); do
  l=${listed[$name]:-} p=${present[$name]:-} r=${rebuilt[$name]:-}
  if [ -n "$l" ]; then
    # A listed file is compared itself when present, by its line otherwise.
    absent=
    [ -n "$p" ] || absent=" (not present; compared by the hash SHA256SUMS gives)"
    if [ -n "$p" ] && [ "$p" != "$l" ] && [ "$p" = "$r" ]; then
      echo "$name: identical to the rebuild, but not to the hash SHA256SUMS gives for it"
    elif [ -n "$p" ] && [ "$p" != "$l" ]; then
      echo "$name: differs from the hash SHA256SUMS gives for it, and from the rebuild"
      differ_rebuild=$((differ_rebuild + 1))
    elif [ "$l" = "$r" ]; then
      echo "$name: identical$absent"
      identical=$((identical + 1))
      continue
    elif [ -z "$r" ]; then
      echo "$name: listed, but the rebuild makes no such file"
    else
      echo "$name: differs from the rebuild$absent"
      differ_rebuild=$((differ_rebuild + 1))
    fi
  elif [ -n "$p" ]; then
    if [ "$p" = "$r" ]; then
      echo "$name: not listed in SHA256SUMS (identical to the rebuild: its line is missing)"
    elif [ -n "$r" ]; then
      echo "$name: not listed in SHA256SUMS, and differs from the rebuild"
    else
      echo "$name: not listed in SHA256SUMS, and not a file of the release"
    fi
  else
    echo "$name: the rebuild makes it, but SHA256SUMS does not list it"
  fi
  bad+=("$name")
done

if [ ${#bad[@]} = 0 ]; then
  echo "verified: $identical artifacts identical to a rebuild of commit $commit (version $version)"
  exit 0
fi
keep=yes
if [ "$differ_rebuild" -gt 0 ]; then
  rebuilt_version=$(sed -n 's/^Version: //p' "$work/rebuilt"/*.buildinfo)
  if [ "$rebuilt_version" != "$version" ]; then
    echo "hint: commit $commit builds version $rebuilt_version, not $version: the record names the wrong commit"
  elif [ -n "$differing" ]; then
    echo "hint: the toolchain here differs from the record's (the warnings above): the likely cause"
  else
    echo "hint: with the recorded toolchain, commit $commit builds other bytes: it may not be the commit the release was built from"
  fi
  echo "the rebuild is kept in $work/rebuilt;" \
    "$(command -v diffoscope >/dev/null && echo "diffoscope FILE $work/rebuilt/FILE shows how a file differs" ||
      echo "diffoscope (apt-get install diffoscope) shows how a file differs")"
fi
echo "NOT verified: $(printf '%s\n' "${bad[@]}" | sort -u | tr '\n' ' ' | sed 's/ $//')"
exit 1
