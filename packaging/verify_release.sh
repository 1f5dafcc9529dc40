#!/usr/bin/env bash
# "verified": SHA256SUMS lists, once each, exactly the files the rebuild makes, with the rebuild's hashes; every other entry of
# the folder but the record and SHA256SUMS.asc is a plain file that SHA256SUMS lists, of those bytes; the record's Source, Version and
# Build-Architecture are the rebuild's, and its Tag none or a tag of the commit; with --key, SHA256SUMS.asc and any signed tag
# on the commit are good signatures by that key.
#
# Checks a published release against a rebuild of its own commit:
#   packaging/verify_release.sh [--key PUBLIC_KEY] [--] RELEASE_DIR
#   packaging/verify_release.sh --help
# With --key (a public OpenPGP key, binary or armoured, taken from the
# caller's folder), SHA256SUMS.asc is checked with gpgv against that key
# before anything else; a bad or missing signature ends the check NOT
# verified. Without it the verdict says that the origin was not checked.
# The repository's tag on the recorded commit is reported, and a signed
# tag's signature checked against the key. Where the record says the
# Windows files were signed with Authenticode, the rebuild attaches the
# release's published signatures (.p7s), so that even the signed files
# are compared byte for byte.
# RELEASE_DIR (taken from the caller's folder; a link to a folder is the
# folder) holds the release's SHA256SUMS and its one record,
# <name>.buildinfo, and any of its artifacts. The script reads each field
# of the record once, warns of every package whose version here differs
# from the record's, rebuilds the recorded commit of the repository this
# script sits in (through any link to the script) in a temporary folder,
# with that commit's release.sh and the recorded SOURCE_DATE_EPOCH, warns
# when the rebuild's distribution or compilers differ from the record's,
# compares the record's claims with the rebuild's record, and gives every
# file one line. An artifact present is compared itself, one absent by
# the hash SHA256SUMS gives; every other entry is named: a link, FIFO,
# device or folder (never read or followed), a name a release does not
# hold, a file SHA256SUMS does not list. A release's names are letters,
# digits and . _ + -, starting with a letter or digit; any other name is
# shown quoted as the shell would (printf %q).
# The last line is the verdict:
#   verified: N of M artifacts present and identical to a rebuild of commit X (version V), SHA256SUMS signed by F|its origin not checked (no --key given)[; absent, checked by their listed hashes: ...]
#   NOT verified: <files, and the record with its fields, that fail>
#   cannot verify: <cause> ("interrupted" for a signal)
# Exit status: 0 verified, 1 NOT verified, 2 cannot verify (a usage error
# too). A rebuild that differs is kept for diffoscope, with a hint at the
# likely cause.
set -uo pipefail
export LC_ALL=C
unset CDPATH
me=verify_release.sh
# The repository is the one the script itself sits in, through any link.
self=$(readlink -f -- "${BASH_SOURCE[0]}")
repository=$(cd -P -- "${self%/*}/.." && pwd -P)
# SHA256SUMS and the record are text of a few kilobytes; anything far
# larger is not read.
text_limit=1048576
required_fields=(Format Source Version Commit Tree Source-Date-Epoch Build-Architecture
  Build-Distribution Compilers Installed-Build-Depends)

cannot() {
  echo "cannot verify: $*"
  exit 2
}
work= keep=no rebuild=
trap '[ $keep = yes ] || [ -z "$work" ] || rm -rf "$work"' EXIT
# An interrupt too ends in a verdict, once the rebuild, in a session of
# its own so that its compilers stop with it, has stopped; a second
# signal does not cut that short.
trap 'trap "" INT TERM HUP
  [ -z "$rebuild" ] || { kill -TERM -- "-$rebuild" 2>/dev/null; wait "$rebuild"; }
  cannot interrupted' INT TERM HUP
usage() {
  echo "usage: $me [--key PUBLIC_KEY] [--] RELEASE_DIR"
  echo "Rebuilds the commit that RELEASE_DIR's record names and compares every file with the rebuild."
  echo "The last line is the verdict: verified (status 0), NOT verified (1) or cannot verify (2)."
}
q() { printf '%q' "$1"; }
# A record's text shown printable: control bytes never reach the terminal.
shown() {
  local text=${1//$'\n'/; }
  printf '%s' "${text//[^[:print:]]/?}"
}
release_name() { [[ $1 =~ ^[A-Za-z0-9][A-Za-z0-9._+-]*$ ]]; }
# What a folder entry is, without following it or opening it.
kind_of() {
  if [ -L "$1" ]; then
    echo "a symbolic link (to $(q "$(readlink -- "$1")"))"
  elif [ -f "$1" ]; then
    echo file
  elif [ -d "$1" ]; then
    echo "a folder"
  elif [ -p "$1" ]; then
    echo "a FIFO"
  elif [ -b "$1" ] || [ -c "$1" ]; then
    echo "a device"
  elif [ -S "$1" ]; then
    echo "a socket"
  else
    echo "not a plain file"
  fi
}
hash_of() {
  local line
  line=$(sha256sum 2>/dev/null <"$1") || return 1
  echo "${line%% *}"
}
# SHA256SUMS or the record, read only when it is a plain file of text.
text_file() {  # LABEL PATH
  local kind
  kind=$(kind_of "$2")
  [ "$kind" = file ] || cannot "$1 is $kind, not a plain file; not read"
  [ "$(stat -c %s -- "$2")" -le $text_limit ] || cannot "$1 is larger than $text_limit bytes; not read"
  [ -r "$2" ] || cannot "$1 cannot be read"
  [ "$(tr -cd '\000' <"$2" | head -c 1 | wc -c)" = 0 ] || cannot "$1 holds NUL bytes: it is not text"
}
# A record: "Field: value" lines, a list continued on indented lines.
# Each field is taken once, its name in any case, as Debian's are; a list
# is its lines joined by newlines. CR LF line ends are read as LF.
read_record() {  # LABEL PATH ARRAY
  local -n fields=$3
  local line key='' number=0
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    if [[ $line =~ ^([A-Za-z0-9][A-Za-z0-9-]*):(\ (.*))?$ ]]; then
      key=${BASH_REMATCH[1],,}
      [ -z "${fields[$key]+set}" ] || cannot "$1 has ${BASH_REMATCH[1]} twice"
      fields[$key]=${BASH_REMATCH[3]}
    elif [[ $line = ' '?* ]] && [ -n "$key" ]; then
      fields[$key]+=${fields[$key]:+$'\n'}${line# }
    else
      cannot "$1: line $number is neither \"Field: value\" nor an indented line of a list"
    fi
  done < <(tr -d '\r' <"$2")
}

key_given=
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage && exit 0 ;;
    --key=*)
      key_given=${1#--key=}
      [ -n "$key_given" ] || { usage >&2 && cannot "--key needs a file"; } ;;
    --key)
      [ $# -ge 2 ] && [ -n "$2" ] || { usage >&2 && cannot "--key needs a file"; }
      key_given=$2
      shift ;;
    --) shift && break ;;
    -?*)
      { echo "$me: unknown option $(q "$1")" && usage; } >&2
      cannot "unknown option $(q "$1")" ;;
    *) break ;;
  esac
  shift
done
case $# in
  0) usage >&2 && cannot "no release folder given" ;;
  1) ;;
  *) usage >&2 && cannot "one release folder is checked at a time, not $#" ;;
esac
case $1 in
  '') cannot "the release folder given is an empty name" ;;
  /*) given=$1 ;;
  *) given=./$1 ;;  # so that cd never takes "-" for the previous folder
esac
# The x keeps a name's own trailing newlines from $( ).
dir=$(cd -P -- "$given" 2>/dev/null && pwd -P && echo x) || cannot "no folder $(q "$1")"
dir=${dir%$'\nx'}
case $key_given in
  '') key_file= ;;
  /*) key_file=$key_given ;;
  *) key_file=$PWD/$key_given ;;
esac
[ -z "$key_given" ] || { [ -f "$key_file" ] && [ -r "$key_file" ]; } ||
  cannot "cannot read the key $(q "$key_given")"

# shellcheck source=packaging/requirements.sh
. "$repository/packaging/requirements.sh"
missing=$(missing_requirements)
[ -z "$missing" ] || cannot "$missing"

# Every entry of the folder, hidden ones too; none is opened yet.
shopt -s nullglob dotglob
entries=("$dir"/*)
shopt -u nullglob dotglob
records=()
for entry in "${entries[@]}"; do
  [[ ${entry##*/} != *.buildinfo ]] || records+=("$entry")
done
[ -e "$dir/SHA256SUMS" ] || [ -L "$dir/SHA256SUMS" ] || cannot "$(q "$dir") has no SHA256SUMS"
case ${#records[@]} in
  0) cannot "$(q "$dir") has no .buildinfo record" ;;
  1) record=${records[0]} ;;
  *) cannot "$(q "$dir") holds ${#records[@]} .buildinfo records, not one: $(for entry in "${records[@]}"; do q "${entry##*/}" && echo; done | paste -sd' ')" ;;
esac
record_name=$(q "${record##*/}")
text_file SHA256SUMS "$dir/SHA256SUMS"
text_file "$record_name" "$record"

work=$(mktemp -d 2>&1) || { reason=$work work= && cannot "no temporary folder can be made in ${TMPDIR:-/tmp}: ${reason##*: }"; }

# gpgv alone, against the one key given.
# shellcheck source=packaging/openpgp.sh
. "$repository/packaging/openpgp.sh"
if [ -n "$key_file" ]; then
  missing=$(missing_requirements openpgp)
  [ -z "$missing" ] || cannot "$missing"
  public_key "$key_file" "$work/gnupg" "$(q "$key_given")" || cannot "$refusal"
fi

# The origin, before anything else: a release signed by the key given,
# or no verdict of verified.
asc=$dir/SHA256SUMS.asc
asc_kind=$(kind_of "$asc")
[ -e "$asc" ] || [ -L "$asc" ] || asc_kind=absent
if [ -z "$key_file" ]; then
  origin="its origin not checked (no --key given)"
  [ "$asc_kind" = absent ] || echo "SHA256SUMS.asc: not checked, since no --key was given"
else
  echo "== the signature of SHA256SUMS, against the key given"
  if [ "$asc_kind" = absent ]; then
    line="absent: the release is not signed, so its origin cannot be checked"
  elif [ "$asc_kind" != file ]; then
    line="$asc_kind, not a plain file; not read"
  elif [ "$(stat -c %s -- "$asc")" -gt $text_limit ]; then
    line="larger than $text_limit bytes; not read"
  elif fingerprint=$(signed_by "$work/gnupg" "$asc" "$dir/SHA256SUMS"); then
    line=
    echo "SHA256SUMS.asc: a good signature of SHA256SUMS by $fingerprint, the key given"
    origin="SHA256SUMS signed by $fingerprint"
  else
    line="not a good signature of SHA256SUMS by the key given (made by another key, or SHA256SUMS or the signature changed since)"
  fi
  if [ -n "$line" ]; then
    echo "SHA256SUMS.asc: $line"
    echo "NOT verified: SHA256SUMS.asc"
    exit 1
  fi
fi

# The record's claims. It describes one build on one machine, so it is
# not itself an artifact: its facts are checked, each taken once.
declare -A claim
read_record "$record_name" "$record" claim
for field in "${required_fields[@]}"; do
  [ -n "${claim[${field,,}]:-}" ] || cannot "$record_name has no $field"
done
[ "${claim[format]}" = 1.0 ] || cannot "$record_name is of Format $(shown "${claim[format]}"); $me reads Format 1.0"
[ "${claim[source]}" = tessera ] || cannot "$record_name is not a record of a tessera release"
version=${claim[version]} commit=${claim[commit]} epoch=${claim[source-date-epoch]}
[[ $commit =~ ^[0-9a-f]{40}$ ]] || cannot "$record_name has no Commit of 40 hexadecimal digits"
[[ $epoch =~ ^[0-9]+$ ]] || cannot "$record_name has no Source-Date-Epoch of digits"
[ "${claim[tree]}" = clean ] ||
  cannot "the release was built from a tree with uncommitted changes ($(shown "${claim[tree]}")): no commit reproduces it"
here_arch=$(dpkg --print-architecture)
[ "${claim[build-architecture]}" = "$here_arch" ] ||
  cannot "the release was built on $(shown "${claim[build-architecture]}"); this machine is $here_arch"
packages=() recorded_versions=()
while IFS= read -r line; do
  [[ $line =~ ^([a-z0-9][a-z0-9+.-]*(:[a-z0-9-]+)?)\ \(=\ ([^\ ()]+)\)$ ]] ||
    cannot "$record_name: Installed-Build-Depends has a line that is not \" <package> (= <version>)\": $(shown "$line")"
  packages+=("${BASH_REMATCH[1]}") recorded_versions+=("${BASH_REMATCH[3]}")
done <<<"${claim[installed-build-depends]}"
# The hashes the build itself wrote down: only the hints read them.
declare -A built
while read -r hash _ name; do
  [[ $hash =~ ^[0-9a-fA-F]{64}$ ]] && built[$name]=${hash,,}
done <<<"${claim[checksums-sha256]:-}"

# SHA256SUMS as sha256sum -c reads it: "<hash>  <name>" or "<hash> *<name>",
# the hash in either case, a CR before the line end taken off. Its faults
# are said among the files' lines.
declare -A listed times
sums_lines=()
crlf=no number=0
while IFS= read -r line || [ -n "$line" ]; do
  number=$((number + 1))
  [ "$line" = "${line%$'\r'}" ] || crlf=yes
  line=${line%$'\r'}
  if ! [[ $line =~ ^([0-9A-Fa-f]{64})\ [\ *](.*)$ ]]; then
    sums_lines+=("SHA256SUMS: line $number is not \"<sha256>  <file name>\"")
    continue
  fi
  hash=${BASH_REMATCH[1],,} name=${BASH_REMATCH[2]}
  if ! release_name "$name"; then
    sums_lines+=("SHA256SUMS: line $number names $(q "$name"), not a name a release holds")
  elif [ "$name" = SHA256SUMS ] || [ "$name" = SHA256SUMS.asc ] || [[ $name = *.buildinfo ]]; then
    sums_lines+=("SHA256SUMS: line $number lists $name, which is not an artifact")
  else
    times[$name]=$((${times[$name]:-0} + 1))
    [ -n "${listed[$name]:-}" ] || listed[$name]=$hash
  fi
done <"$dir/SHA256SUMS"
[ $crlf = no ] || echo "note: SHA256SUMS has CR LF line ends; read as plain lines"

echo "== the toolchain recorded, against this machine's"
toolchain_differs=no
mapfile -t here < <(bash "$repository/packaging/toolchain.sh" "${packages[@]}")
[ ${#here[@]} = ${#packages[@]} ] ||
  cannot "toolchain.sh gave ${#here[@]} lines for the record's ${#packages[@]} packages"
for i in "${!packages[@]}"; do
  installed=none
  [[ ${here[i]} =~ ^\ [^\ ]+\ \(=\ (.*)\)$ ]] && installed=${BASH_REMATCH[1]}
  if [ "$installed" != "${recorded_versions[i]}" ]; then
    echo "warning: ${packages[i]} $installed here, ${recorded_versions[i]} in the record; alone it does not fail the check"
    toolchain_differs=yes
  fi
done
[ $toolchain_differs = yes ] || echo "every recorded package as recorded"

# The repository that holds this script, and the commit in it. git reads
# it twice: here, and through upload-pack for the clone, which heeds only
# the user's own settings and knows a work tree by its .git folder.
if ! reason=$({ git -C "$repository" rev-parse --git-dir && git ls-remote "$repository" HEAD; } 2>&1 >/dev/null); then
  reason=$(printf '%s\n' "$reason" | grep -m1 . | sed 's/^fatal: //')
  case $reason in
    *"dubious ownership"*)
      cannot "git refuses to read $(q "$repository") ($reason); allow it with: git config --global --add safe.directory $(q "$repository") && git config --global --add safe.directory $(q "$repository/.git")" ;;
    *) cannot "git cannot read $(q "$repository"): $reason" ;;
  esac
fi
git -C "$repository" cat-file -e "$commit^{commit}" 2>/dev/null ||
  cannot "commit $commit is not in $(q "$repository"); fetch it first (git fetch origin)"

bad=()
echo "== the tags on commit $commit"
# Each is reported; a signed one is checked against the key given, and
# the record's Tag, where it has one, must be among them or be none.
mapfile -t tags < <(git -C "$repository" for-each-ref --points-at "$commit" --format='%(refname:strip=2)' refs/tags)
for tag in "${tags[@]}"; do
  if [ "$(git -C "$repository" cat-file -t "refs/tags/$tag")" != tag ]; then
    echo "tag $(q "$tag"): a lightweight tag of commit $commit"
    continue
  fi
  git -C "$repository" cat-file tag "refs/tags/$tag" >"$work/tag"
  if ! grep -q '^-----BEGIN PGP SIGNATURE-----$' "$work/tag"; then
    echo "tag $(q "$tag"): annotated, not signed"
  elif [ -z "$key_file" ]; then
    echo "tag $(q "$tag"): annotated and signed; its signature not checked, since no --key was given"
  else
    sed '/^-----BEGIN PGP SIGNATURE-----$/,$d' "$work/tag" >"$work/tag.payload"
    sed -n '/^-----BEGIN PGP SIGNATURE-----$/,$p' "$work/tag" >"$work/tag.asc"
    if fingerprint=$(signed_by "$work/gnupg" "$work/tag.asc" "$work/tag.payload"); then
      echo "tag $(q "$tag"): annotated and signed, a good signature by $fingerprint, the key given"
    else
      echo "tag $(q "$tag"): annotated and signed, but not a good signature by the key given"
      bad+=("tag:$(q "$tag")")
    fi
  fi
done
[ ${#tags[@]} -gt 0 ] || echo "no tag of $(q "$repository") points at commit $commit"
recorded_tag=${claim[tag]:-none}
if [ "$recorded_tag" != none ] && ! printf '%s\n' "${tags[@]}" | grep -qxF -- "$recorded_tag"; then
  if tagged=$(git -C "$repository" rev-parse --verify -q "refs/tags/$recorded_tag^{commit}" 2>/dev/null); then
    echo "$record_name: its Tag $(shown "$recorded_tag") points at commit $tagged in the repository, not at $commit"
    bad+=("$record_name (Tag)")
  else
    echo "$record_name: its Tag $(shown "$recorded_tag") is not in $(q "$repository"); fetch the tags (git fetch --tags) to check it"
    origin+="; its Tag $(shown "$recorded_tag") not checked (not in the repository)"
  fi
fi

# The rebuild is of the commit, tagged or not; where the Windows files
# were signed, with the release's own signatures attached.
rebuild_options=()
[ -z "${claim[tag]+set}" ] || rebuild_options+=(--untagged)
if [[ ${claim[authenticode]:-unsigned} = signed* ]]; then
  missing=$(missing_requirements authenticode)
  [ -z "$missing" ] || cannot "$missing, to attach the signatures of the Windows files"
  mkdir "$work/signatures"
  # Only a signature of the bytes SHA256SUMS lists is attached: another
  # one would make the signed files differ and blame them.
  unlisted=() absent_signatures=()
  for entry in "${entries[@]}"; do
    name=${entry##*/}
    [[ $name = *.p7s ]] && release_name "$name" || continue
    kind=$(kind_of "$entry")
    if [ "$kind" != file ]; then
      echo "$(q "$name"): $kind, not a plain file; not attached"
      unlisted+=("$(q "$name")")
    elif [ -n "${listed[$name]:-}" ] && [ "$(hash_of "$entry")" = "${listed[$name]}" ]; then
      cp -- "$entry" "$work/signatures/"
    else
      echo "$(q "$name"): not the signature SHA256SUMS lists; not attached"
      unlisted+=("$(q "$name")")
    fi
  done
  if [ ${#unlisted[@]} -gt 0 ]; then
    echo "NOT verified: ${unlisted[*]}"
    exit 1
  fi
  # Without every signature it lists, the signed files cannot be rebuilt.
  for name in "${!listed[@]}"; do
    [[ $name != *.p7s ]] || [ -e "$dir/$name" ] || [ -L "$dir/$name" ] || absent_signatures+=("$(q "$name")")
  done
  [ ${#absent_signatures[@]} = 0 ] ||
    cannot "the signed Windows files cannot be rebuilt without the signatures SHA256SUMS lists, and $(q "$dir") lacks $(printf '%s\n' "${absent_signatures[@]}" | sort | paste -sd' ')"
  [ -n "$(ls "$work/signatures")" ] ||
    cannot "the record says the Windows files were signed, but $(q "$dir") holds none of their signatures (.p7s) to attach"
  rebuild_options+=(--authenticode-signatures "$work/signatures")
fi

echo "== rebuilding commit $commit with SOURCE_DATE_EPOCH=$epoch"
# The repository's .gitattributes keeps LF line ends; the settings say so
# too, for a commit older than it.
if ! git -c core.autocrlf=false clone --quiet --no-local --no-checkout "$repository" "$work/source" \
  >"$work/clone.log" 2>&1 ||
  ! git -C "$work/source" -c core.autocrlf=false checkout --quiet --detach "$commit" >>"$work/clone.log" 2>&1; then
  cannot "git cannot check out $commit: $(grep -m1 . "$work/clone.log" || echo "it said nothing; is ${TMPDIR:-/tmp} full?")"
fi
SOURCE_DATE_EPOCH=$epoch setsid bash "$work/source/packaging/release.sh" "${rebuild_options[@]}" "$work/rebuilt" \
  >"$work/release.log" 2>&1 </dev/null &
rebuild=$!
if ! wait "$rebuild"; then
  rebuild= keep=yes
  cannot "the rebuild failed ($(grep -v 'cleared for the release' "$work/release.log" | grep -m1 'release.sh:' ||
    tail -1 "$work/release.log")); its log is $work/release.log"
fi
rebuild=
declare -A rebuilt rebuilt_claim
rebuilt_records=()
shopt -s nullglob dotglob
for file in "$work/rebuilt"/*; do
  name=${file##*/}
  case $name in
    SHA256SUMS | SHA256SUMS.asc) ;;
    *.buildinfo) rebuilt_records+=("$file") ;;
    *) rebuilt[$name]=$(hash_of "$file") ;;
  esac
done
shopt -u nullglob dotglob
[ ${#rebuilt_records[@]} = 1 ] || { keep=yes && cannot "the rebuild in $work/rebuilt made ${#rebuilt_records[@]} records, not one"; }
read_record "the rebuild's record" "${rebuilt_records[0]}" rebuilt_claim

echo "== the record, against the rebuild's"
# Another distribution or other compilers can build other bytes: said
# before any file's line, so that a difference below reads in their light.
for field in Build-Distribution Compilers; do
  if [ "${claim[${field,,}]}" != "${rebuilt_claim[${field,,}]:-}" ]; then
    echo "warning: $field is \"$(shown "${claim[${field,,}]}")\" in the record, \"$(shown "${rebuilt_claim[${field,,}]:-}")\" here; alone it does not fail the check"
    toolchain_differs=yes
  fi
done
differing_claims=() differing_fields=()
for field in Source Version Build-Architecture; do
  if [ "${claim[${field,,}]}" != "${rebuilt_claim[${field,,}]:-}" ]; then
    differing_claims+=("$field \"$(shown "${claim[${field,,}]}")\", the rebuild's \"$(shown "${rebuilt_claim[${field,,}]:-}")\"")
    differing_fields+=("$field")
  fi
done
if [ ${#differing_claims[@]} = 0 ]; then
  echo "$record_name: Source, Version and Build-Architecture as the rebuild's record"
else
  echo "$record_name: differs from the rebuild's record in $(printf '%s\n' "${differing_claims[@]}" | paste -sd';' | sed 's/;/; /g')"
  bad+=("$record_name (${differing_fields[*]})")
fi

# The one loop: every name that SHA256SUMS lists, the folder holds or the
# rebuild makes, one line each, the folder's entries never followed.
echo "== every file, against the rebuild"
[ ${#sums_lines[@]} = 0 ] || { printf '%s\n' "${sums_lines[@]}" && bad+=(SHA256SUMS); }
declare -A present names release_hash
for entry in "${entries[@]}"; do
  name=${entry##*/}
  [ "$name" = SHA256SUMS ] || [ "$name" = SHA256SUMS.asc ] || [ "$entry" = "$record" ] ||
    present[$name]=$(kind_of "$entry")
done
for name in "${!listed[@]}" "${!present[@]}" "${!rebuilt[@]}"; do names[$name]=1; done
identical=0 matching=0
absent=() differ=()
while IFS= read -r -d '' name; do
  shown_name=$(q "$name")
  l=${listed[$name]:-} r=${rebuilt[$name]:-} kind=${present[$name]:-} p=
  if [ -n "$kind" ] && [ "$kind" != file ]; then
    line="$kind, not a plain file; not read"
  elif [ -n "$kind" ] && ! release_name "$name"; then
    line="not a name a release holds (letters, digits and . _ + -, starting with a letter or digit); not read"
  elif [ -n "$kind" ] && { [ -n "$l" ] || [ -n "$r" ]; } && ! p=$(hash_of "$dir/$name"); then
    line="cannot be read"
  elif [ -z "$l" ] && [ -z "$kind" ]; then
    line="the rebuild makes it, but SHA256SUMS does not list it"
  elif [ -z "$l" ] && [ -z "$r" ]; then
    line="not listed in SHA256SUMS, and not a file of the release"
  elif [ -z "$l" ] && [ "$p" = "$r" ]; then
    line="not listed in SHA256SUMS (identical to the rebuild: its line is missing)"
  elif [ -z "$l" ]; then
    line="not listed in SHA256SUMS, and differs from the rebuild"
    differ+=("$name") release_hash[$name]=$p
  elif [ "${times[$name]}" != 1 ]; then
    line="listed ${times[$name]} times in SHA256SUMS"
  elif [ -z "$r" ]; then
    line="listed, but the rebuild makes no such file"
  elif [ -z "$kind" ] && [ "$l" = "$r" ]; then
    echo "$shown_name: absent; its listed hash is the rebuild's"
    absent+=("$shown_name") matching=$((matching + 1))
    continue
  elif [ -z "$kind" ]; then
    line="absent, and its listed hash differs from the rebuild's"
    differ+=("$name") release_hash[$name]=$l
  elif [ "$p" = "$l" ] && [ "$l" = "$r" ]; then
    echo "$shown_name: identical"
    identical=$((identical + 1)) matching=$((matching + 1))
    continue
  elif [ "$p" = "$r" ]; then
    line="identical to the rebuild, but not to the hash SHA256SUMS gives for it"
  elif [ "$p" = "$l" ]; then
    line="differs from the rebuild (SHA256SUMS gives these bytes)"
    differ+=("$name") release_hash[$name]=$p
  elif [ "$l" = "$r" ]; then
    line="differs from the hash SHA256SUMS gives for it, which is the rebuild's"
    differ+=("$name") release_hash[$name]=$p
  else
    line="differs from the hash SHA256SUMS gives for it, and from the rebuild"
    differ+=("$name") release_hash[$name]=$p
  fi
  echo "$shown_name: $line"
  bad+=("$shown_name")
done < <(printf '%s\0' "${!names[@]}" | sort -z)

if [ ${#bad[@]} = 0 ]; then
  verdict="verified: $identical of ${#listed[@]} artifacts present and identical to a rebuild of commit $commit (version $version), $origin"
  [ ${#absent[@]} = 0 ] || verdict+="; absent, checked by their listed hashes: $(printf '%s\n' "${absent[@]}" | paste -sd, | sed 's/,/, /g')"
  echo "$verdict"
  exit 0
fi

# The hints follow the evidence: the version the commit builds, the
# hashes the record wrote at build time, and how many files match.
list() { printf '%q\n' "$@" | paste -sd' '; }
if [ "${rebuilt_claim[version]:-}" != "$version" ]; then
  echo "hint: commit $commit builds version $(shown "${rebuilt_claim[version]:-}"), not $(shown "$version"): the record names the wrong commit, or its Version was changed"
fi
changed=() built_so=() unknown=()
for name in "${differ[@]}"; do
  if [ "${built[$name]:-}" = "${rebuilt[$name]:-}" ]; then
    changed+=("$name")
  elif [ "${built[$name]:-}" = "${release_hash[$name]}" ]; then
    built_so+=("$name")
  else
    unknown+=("$name")
  fi
done
if [ ${#changed[@]} -gt 0 ]; then
  echo "hint: for ${#changed[@]} file(s), $(list "${changed[@]}"), the record's Checksums-Sha256, written at build time, give the rebuild's bytes: changed after the build, not the commit"
fi
# Where the record says nothing, files that match beside files that
# differ point at the files, not at the commit.
if [ ${#unknown[@]} -gt 0 ] && [ $matching -gt 0 ]; then
  echo "hint: $matching listed file(s) match the rebuild and ${#unknown[@]} differ, $(list "${unknown[@]}"): those were changed after the build, not the commit"
  unknown=()
fi
if [ ${#built_so[@]} -gt 0 ] || [ ${#unknown[@]} -gt 0 ]; then
  # The build made these bytes, by the record: this machine or this
  # commit builds others.
  others=$(list "${built_so[@]}" "${unknown[@]}")
  if [ $toolchain_differs = yes ]; then
    echo "hint: the toolchain here differs from the record's (the warnings above): the likely cause for $others"
  else
    echo "hint: with the recorded toolchain, commit $commit builds other bytes for $others: it may not be the commit the release was built from"
  fi
fi
if [ ${#differ[@]} -gt 0 ] || [ ${#differing_claims[@]} -gt 0 ]; then
  keep=yes
  echo "the rebuild is kept in $work/rebuilt;" \
    "$(command -v diffoscope >/dev/null && echo "diffoscope FILE $work/rebuilt/FILE shows how a file differs" ||
      echo "diffoscope (apt-get install diffoscope) shows how a file differs")"
fi
echo "NOT verified: $(printf '%s\n' "${bad[@]}" | sort -u | paste -sd' ')"
exit 1
