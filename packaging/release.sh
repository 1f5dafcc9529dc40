#!/usr/bin/env bash
# Builds every release artifact of this commit, as packaging/artifacts.txt
# lists them, and gathers them in one folder with SHA256SUMS of them and
# tessera-<version>.buildinfo, the record of the build (not in SHA256SUMS).
#
#   packaging/release.sh [--untagged] [--allow-modified] [--sign KEYID]
#                        [--authenticode CERT.p12 --authenticode-password-file FILE
#                         [--timestamp URL] | --authenticode-signatures DIR] [--] [OUT]
#
# A release is built from the annotated tag v<version> of its commit; a
# commit without one is refused unless --untagged is given. The record's
# Tag line names the tag, or none.
# --sign KEYID signs SHA256SUMS with that OpenPGP key of the caller's
# GnuPG home (GNUPGHOME honoured): SHA256SUMS.asc, armoured and detached,
# made at the release's time where the key is older than it, so that it
# too is the same for every build.
# --authenticode signs Tessera.exe before the zip and the MSI take it, and
# the MSI, with the PKCS#12 certificate, whose password is the first line
# of FILE; the signatures alone are published beside them (.p7s) and
# listed in SHA256SUMS. --authenticode-signatures DIR attaches those
# published signatures instead, which is how a rebuild reproduces the
# signed files without the certificate.
# OUT (build/dist of this repository unless given) is taken from the
# caller's folder. It must be new, empty, or hold nothing but a release
# this script made (its record, SHA256SUMS, SHA256SUMS.asc and only files
# that lists), which is then replaced. The new release is written into a
# folder beside OUT and renamed into its place, so that after any failure
# OUT holds exactly what it held before; nothing else is ever removed.
# The build is neutral: fresh build folders of its own (in TMPDIR, or in
# /tmp where TMPDIR's name has a space, which rpmbuild cannot take), the
# C locale, a fixed umask, the compilers its presets name, and no
# compiler, flag or CMake variable from the environment. Every time
# inside the packages is SOURCE_DATE_EPOCH when it is set and not empty,
# and the release date otherwise. A tree with uncommitted changes is refused unless
# --allow-modified is given, and the record then says so.
# Exit status: 0 made; 1 refused or failed, saying why (a failed build
# step shows its last lines and keeps its log); 2 a usage error.
set -euo pipefail
export LC_ALL=C
me=release.sh
root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
usage="usage: $me [--untagged] [--allow-modified] [--sign KEYID] [--authenticode CERT.p12 --authenticode-password-file FILE [--timestamp URL] | --authenticode-signatures DIR] [--] [OUT]"
fail() {
  echo "$me: $*" >&2
  exit 1
}

usage() {  # usage STATUS [WHY]: the reason, if any, and the usage line
  [ -z "${2:-}" ] || echo "$me: $2" >&2
  echo "$usage" >&2
  exit "$1"
}

allow_modified=no untagged=no
key= cert= password_file= timestamp= signatures=
operands=()
# A file or folder an option names, taken from the caller's folder; CMake
# would split a name at a ;.
from_caller() {
  case $1 in
    '') usage 2 "$2 names an empty file" ;;
    *\;*) usage 2 "$2: a name with a ; in it cannot reach the packaging" ;;
    /*) printf '%s' "$1" ;;
    *) printf '%s' "$PWD/$1" ;;
  esac
}
while [ $# -gt 0 ]; do
  option=$1 value=
  case $1 in
    --sign=* | --authenticode=* | --authenticode-password-file=* | --timestamp=* | --authenticode-signatures=*)
      option=${1%%=*} value=${1#*=} ;;
    --sign | --authenticode | --authenticode-password-file | --timestamp | --authenticode-signatures)
      [ $# -ge 2 ] || usage 2 "$1 needs a value"
      value=$2
      shift ;;
  esac
  case $option in
    --allow-modified) allow_modified=yes ;;
    --untagged) untagged=yes ;;
    --sign)
      [ -n "$value" ] || usage 2 "--sign needs a key"
      key=$value ;;
    --authenticode) cert=$(from_caller "$value" "$option" && echo x) cert=${cert%x} ;;
    --authenticode-password-file) password_file=$(from_caller "$value" "$option" && echo x) password_file=${password_file%x} ;;
    --timestamp) timestamp=$value ;;
    --authenticode-signatures) signatures=$(from_caller "$value" "$option" && echo x) signatures=${signatures%x} ;;
    -h | --help)
      echo "$usage"
      echo "Builds the release of this commit's tag into OUT (default: build/dist of the repository)."
      exit 0 ;;
    --) shift && operands+=("$@") && break ;;
    -*) usage 2 "unknown option $1" ;;
    *) operands+=("$1") ;;
  esac
  shift
done
[ ${#operands[@]} -le 1 ] || usage 2 "one OUT at a time, not ${#operands[@]}"
[ -z "$cert" ] || [ -n "$password_file" ] || usage 2 "--authenticode needs --authenticode-password-file"
[ -n "$cert" ] || [ -z "$password_file$timestamp" ] || usage 2 "--authenticode-password-file and --timestamp go with --authenticode"
[ -z "$cert" ] || [ -z "$signatures" ] || usage 2 "--authenticode signs, --authenticode-signatures attaches: one of them"
case ${operands[0]-default} in
  default) out=$root/build/dist ;;
  '') usage 2 "OUT is an empty name" ;;
  /*) out=${operands[0]} ;;
  *) out=$PWD/${operands[0]} ;;
esac
[ ! -L "$out" ] || [ -e "$out" ] || fail "$out is a link to nothing"
# A link to a folder stands for the folder, which is what is replaced; the
# x keeps a name's own trailing newlines from $( ).
out=$(readlink -m -- "$out" && echo x)
out=${out%$'\nx'}
[ "$out" != / ] || fail "OUT cannot be /"
parent=${out%/*}
parent=${parent:-/}

# shellcheck source=packaging/requirements.sh
. "$root/packaging/requirements.sh"
uses=(release)
[ -z "$key" ] || uses+=(openpgp)
[ -z "$cert$signatures" ] || uses+=(authenticode)
missing=$(missing_requirements "${uses[@]}")
[ -z "$missing" ] || fail "$missing"
for file in "$cert" "$password_file"; do
  [ -z "$file" ] || { [ -f "$file" ] && [ -r "$file" ]; } || fail "cannot read $file"
done
[ -z "$signatures" ] || [ -d "$signatures" ] || fail "no folder $signatures"
# The certificate and its password (the first line of the file, a CR
# before its end not counted), tried now rather than after the build.
password() { head -n 1 -- "$password_file" | tr -d '\r'; }
if [ -n "$cert" ] && ! password | openssl pkcs12 -in "$cert" -passin stdin -noout 2>/dev/null &&
  ! password | openssl pkcs12 -legacy -in "$cert" -passin stdin -noout 2>/dev/null; then
  fail "cannot open $cert with the password in $password_file: not a PKCS#12 file, or the wrong password"
fi
# The key, and its fingerprint for the record.
# shellcheck source=packaging/openpgp.sh
[ -z "$key" ] || { . "$root/packaging/openpgp.sh" && secret_key "$key"; }

# OUT is replaced only when it holds a previous release and nothing else:
# its record, SHA256SUMS, and only files that lists, all plain files with
# the names a release has. Checked now and again just before the swap.
previous=()
check_out() {
  previous=()
  [ -e "$out" ] || return 0
  [ -d "$out" ] || fail "$out exists and is not a folder"
  [ -r "$out" ] && [ -x "$out" ] || fail "cannot read the folder $out"
  local not_ours="$out is not empty and holds more than a release made by $me; name a new or empty folder"
  local -A listed=()
  local entry name records=0
  if [ -f "$out/SHA256SUMS" ] && [ ! -L "$out/SHA256SUMS" ]; then
    while read -r name; do [ -z "$name" ] || listed[$name]=1; done < <(tr -d '\r' <"$out/SHA256SUMS" | sed -n 's/^[0-9a-fA-F]\{64\} [ *]//p')
  fi
  while IFS= read -r -d '' entry; do
    name=${entry##*/}
    [[ $name =~ ^[A-Za-z0-9][A-Za-z0-9._+-]*$ ]] && [ -f "$entry" ] && [ ! -L "$entry" ] || fail "$not_ours"
    case $name in
      SHA256SUMS | SHA256SUMS.asc) ;;
      *.buildinfo)
        records=$((records + 1))
        grep -qx 'Source: tessera' "$entry" || fail "$not_ours" ;;
      *) [ -n "${listed[$name]:-}" ] || fail "$not_ours" ;;
    esac
    previous+=("$name")
  done < <(find "$out" -mindepth 1 -maxdepth 1 -print0)
  [ ${#previous[@]} = 0 ] || { [ $records = 1 ] && [ -n "${listed[*]}" ]; } || fail "$not_ours"
}
check_out
if [ -e "$out" ]; then
  # It is replaced by a rename in its own folder, which a mount point
  # cannot take, nor a sticky folder another user's entry.
  if [ "$(stat -c %d -- "$out")" != "$(stat -c %d -- "$parent")" ] ||
    { command -v mountpoint >/dev/null && mountpoint -q -- "$out"; }; then
    fail "$out is a mount point; name a folder inside it"
  fi
  [ ! -k "$parent" ] || [ -O "$out" ] || [ "$(id -u)" = 0 ] ||
    fail "$out belongs to another user in a folder only its owner may rename in"
  [ ${#previous[@]} = 0 ] || [ -w "$out" ] || fail "cannot remove the previous release from $out: the folder is read-only"
fi

# OUT's folder must take the new release: a folder is made there now, and
# the release is written into it before it takes OUT's place.
made=()
ancestor=$parent
while [ ! -e "$ancestor" ] && [ ! -L "$ancestor" ]; do
  made=("$ancestor" "${made[@]}")
  ancestor=${ancestor%/*}
  ancestor=${ancestor:-/}
done
[ -d "$ancestor" ] || fail "$ancestor is not a folder, so $out cannot be made"
staging= old= work=
# The previous release's files, once moved aside, and their folder;
# anything else in it stays.
remove_previous() { (cd "$old" && rm -f -- "${previous[@]}") && rmdir -- "$old" 2>/dev/null; }
# On any failure or interrupt: the previous release put back if it was
# moved aside, everything this script made beside OUT removed.
unmake() {
  if [ -n "$old" ] && [ -e "$old" ]; then
    if [ ! -e "$out" ]; then
      mv -T -- "$old" "$out" || echo "$me: the previous release is in $old" >&2
    else
      remove_previous 2>/dev/null || true
    fi
  fi
  [ -z "$staging" ] || rm -rf -- "$staging"
  local i
  for ((i = ${#made[@]} - 1; i >= 0; i--)); do rmdir -- "${made[i]}" 2>/dev/null || true; done
  [ -z "$work" ] || rm -rf -- "$work"
}
trap unmake EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
[ ${#made[@]} = 0 ] || reason=$(mkdir -- "${made[@]}" 2>&1) || fail "cannot make $parent: ${reason##*: }"
staging=$(mktemp -d -- "$parent/.tessera-release.XXXXXX" 2>&1) ||
  { reason=$staging staging= && fail "cannot write in $parent: ${reason##*: }"; }
# The builds' folder; rpmbuild cannot build where its path has a space,
# so such a TMPDIR gives way to /tmp.
case ${TMPDIR:-/tmp} in
  *[[:space:]]*) builds=/tmp ;;
  *) builds=${TMPDIR:-/tmp} ;;
esac
work=$(mktemp -d -p "$builds" 2>&1) ||
  { reason=$work work= && fail "cannot make a temporary folder in $builds: ${reason##*: }"; }
# The compilers' own temporary files go there too.
mkdir "$work/tmp"

# Nothing from the caller's environment chooses, flags or feeds a
# compiler, or steers CMake, dpkg, faketime, Python, the loader or the
# signing (TESSERA_AUTHENTICODE_*, which only the options below set).
cleared=()
for variable in CC CXX RC CFLAGS CXXFLAGS CPPFLAGS LDFLAGS RCFLAGS CPATH C_INCLUDE_PATH \
  CPLUS_INCLUDE_PATH LIBRARY_PATH COMPILER_PATH GCC_EXEC_PREFIX DEPENDENCIES_OUTPUT \
  SUNPRO_DEPENDENCIES LD_PRELOAD LD_LIBRARY_PATH PYTHONPATH PYTHONHOME \
  $(compgen -e | grep -E '^(CMAKE_|CCACHE_|DEB_|DPKG_|FAKETIME|TESSERA_)' || true); do
  if [ -n "${!variable+set}" ]; then
    echo "$me: $variable cleared for the release (it was \"${!variable}\")" >&2
    cleared+=("$variable")
    unset "$variable"
  fi
done
umask 0022

cd "$root"
if ! commit=$(git rev-parse --verify HEAD 2>&1); then
  case $commit in
    *"dubious ownership"*)
      fail "git refuses to read $root, which another user owns; allow it with: git config --global --add safe.directory $root" ;;
    *) fail "git cannot read $root: $(printf '%s\n' "$commit" | grep -m1 . | sed 's/^fatal: //')" ;;
  esac
fi
# An untracked file counts, since the build may read it (a header in
# src/ shadows a system one); git status does not see an edit to a file
# marked skip-worktree or assume-unchanged (S and h in ls-files -v), so
# those marks count as one.
if [ -n "$(git status --porcelain)" ] ||
  git ls-files -v | grep -q '^[Sh] '; then
  [ $allow_modified = yes ] ||
    fail "the tree has uncommitted changes or untracked files (git status); commit or remove them, or pass --allow-modified to build it anyway"
  tree="modified (uncommitted changes, built with --allow-modified)"
  echo "$me: building a tree with uncommitted changes, as the record will say" >&2
else
  tree=clean
fi

# Debian's interpreter writes the zip, so that its version is the one the
# record names.
python=$(command -v /usr/bin/python3 || command -v python3)

# Each step's output goes to its preset's log. A failed step shows the
# lines from its first error on (the compiler's or CMake's own message)
# and keeps the log where it can be read.
step() {  # step PRESET WHAT COMMAND...
  local log=$work/$1.log
  TMPDIR=$work/tmp "${@:3}" >>"$log" 2>&1 && return
  local kept first
  kept=$(mktemp --tmpdir "tessera-release-$1.XXXXXX.log" 2>/dev/null) && cp -- "$log" "$kept" ||
    kept="(none: no file could be made in ${TMPDIR:-/tmp})"
  first=$({ grep -m1 -nE 'CMake Error|error:|Error:|failed:' "$log" || grep -m1 -n '^FAILED: ' "$log" ||
    echo $(($(wc -l <"$log") - 19)); } | cut -d: -f1)
  {
    echo "$me: the $1 build failed ($2):"
    # Twenty lines from the first error, without ninja's progress lines.
    awk -v first="$first" 'NR >= first && !/^\[[0-9]+\/[0-9]+\] / && shown++ < 20 { print "  " substr($0, 1, 300) }' "$log"
    echo "$me: its whole log is kept in $kept"
  } >&2
  exit 1
}
# The release's tag: v<version>, annotated, on this commit.
tag=none
check_tag() {
  local name=v$version
  if [ "$(git cat-file -t "refs/tags/$name" 2>/dev/null)" = tag ] &&
    [ "$(git rev-parse --verify -q "refs/tags/$name^{commit}")" = "$commit" ]; then
    tag=$name
  elif [ $untagged = no ]; then
    fail "commit $commit has no annotated tag $name (git tag -a $name); pass --untagged to build it anyway, as the record will say"
  fi
}
# What the package steps sign with, or attach (only the Windows packaging
# has files to sign), and what the record says of it.
authenticode=()
if [ -n "$cert" ]; then
  # osslsigncode reads the whole file: it gets the password alone.
  (umask 077 && password >"$work/password")
  authenticode=(TESSERA_AUTHENTICODE_CERT="$cert" TESSERA_AUTHENTICODE_PASSWORD_FILE="$work/password"
    TESSERA_AUTHENTICODE_TIMESTAMP="$timestamp")
  authenticode_record="signed (Authenticode, with $(printf %q "${cert##*/}")${timestamp:+, time-stamped by $timestamp})"
elif [ -n "$signatures" ]; then
  authenticode=(TESSERA_AUTHENTICODE_SIGNATURES="$signatures")
  authenticode_record="published signatures attached"
else
  authenticode_record=unsigned
fi
# The presets that build the release, in the table's order.
presets=$(sed -n 's/^\([^# ][^ ]*\) .*/\1/p' packaging/artifacts.txt | awk '!seen[$0]++')
dist=$work/dist
mkdir "$dist"
compilers=()
for preset in $presets; do
  build=$work/$preset
  step "$preset" configure cmake --preset "$preset" -B "$build" -DPython3_EXECUTABLE="$python"
  if [ -z "${version:-}" ]; then
    # The release's one time, set for every later step (packaging/
    # release_epoch.cmake says which), from the facts the configure wrote.
    version=$(sed -n 's/^TESSERA_VERSION=//p' "$build/release_facts.txt")
    release_epoch=$(sed -n 's/^TESSERA_RELEASE_EPOCH=//p' "$build/release_facts.txt")
    SOURCE_DATE_EPOCH=$(cmake -DRELEASE_EPOCH="$release_epoch" -P packaging/release_epoch.cmake)
    export SOURCE_DATE_EPOCH
    check_tag
  fi
  compilers+=("$(sed -n 's/^TESSERA_COMPILER=//p' "$build/release_facts.txt")")
  step "$preset" build cmake --build "$build"
  step "$preset" package env "${authenticode[@]}" cpack --config "$build/CPackConfig.cmake" -B "$build/packages"
  step "$preset" "loose executables" cmake --build "$build" --target artifacts
  [ -s "$build/artifacts.txt" ] ||
    fail "the $preset build is for a platform that packaging/artifacts.txt has no rows for"
  while IFS=$'\t' read -r kind name _; do
    [ "$kind" != authenticode ] || [ -n "$cert$signatures" ] || continue
    [ ! -e "$dist/$name" ] || fail "packaging/artifacts.txt names $name twice"
    [ -f "$build/packages/$name" ] ||
      fail "the $preset build made no $name, which packaging/artifacts.txt lists; its packages: $(ls "$build/packages" | paste -sd' ')"
    cp -p -- "$build/packages/$name" "$dist/"
  done <"$build/artifacts.txt"
done

# The record of the build, in the spirit of Debian's .buildinfo: "Key:
# value" lines, a list continued on indented lines.
write_record() {
  local path file
  echo "Format: 1.0"
  echo "Source: tessera"
  echo "Version: $version"
  echo "Commit: $commit"
  echo "Tree: $tree"
  echo "Tag: $tag"
  echo "Checksums-Signature: $checksums_record"
  echo "Authenticode: $authenticode_record"
  echo "Source-Date-Epoch: $SOURCE_DATE_EPOCH"
  echo "Build-Origin: $(dpkg-vendor --query Vendor 2>/dev/null || echo unknown)"
  echo "Build-Distribution: $(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-unknown}" || echo unknown)"
  echo "Build-Architecture: $(dpkg --print-architecture)"
  echo "Build-Environment: LC_ALL=C, umask 0022; cleared: ${cleared[*]:-none were set}"
  echo "Build-Path: $PATH"
  echo "Compilers:"
  for path in "${compilers[@]}"; do echo " $(readlink -f -- "$path") ($("$path" --version | head -1))"; done
  echo "Python: $("$python" -c 'import platform, sys; print(sys.executable, platform.python_version())')"
  echo "Installed-Build-Depends:"
  TESSERA_COMPILERS=$(printf '%s\n' "${compilers[@]}") TESSERA_USES="${uses[*]}" bash packaging/toolchain.sh
  echo "Checksums-Sha256:"
  for file in $(ls "$dist" | sort); do
    echo " $(sha256sum -- "$dist/$file" | cut -d' ' -f1) $(stat -c %s -- "$dist/$file") $file"
  done
}
# Listed in the C locale's order, whoever builds.
(cd "$dist" && ls | sort | xargs -d '\n' sha256sum -- >"$work/SHA256SUMS")
if [ -n "$key" ]; then
  sign "$SOURCE_DATE_EPOCH" "$work/SHA256SUMS" "$work/SHA256SUMS.asc" --armor --detach-sign
  checksums_record="signed, SHA256SUMS.asc by $fingerprint"
else
  checksums_record="unsigned"
fi
write_record >"$work/record"
mv "$work/SHA256SUMS" "$dist/SHA256SUMS"
[ -z "$key" ] || mv "$work/SHA256SUMS.asc" "$dist/SHA256SUMS.asc"
mv "$work/record" "$dist/tessera-$version.buildinfo"

# The new release, whole, beside OUT; then in its place in two renames,
# the first undone if the second fails or is interrupted.
if ! reason=$(cp -p -- "$dist"/* "$staging"/ 2>&1); then
  fail "cannot write the release in $parent: $(printf '%s\n' "$reason" | tail -1 | sed 's/.*: //')"
fi
check_out
if [ -d "$out" ]; then
  chmod --reference="$out" -- "$staging"
  chown --reference="$out" -- "$staging" 2>/dev/null || true
else
  chmod 755 -- "$staging"
fi
if [ ${#previous[@]} = 0 ]; then
  reason=$(mv -T -- "$staging" "$out" 2>&1) || fail "cannot put the release in $out: ${reason##*: }"
else
  old=$(mktemp -d -- "$parent/.tessera-previous.XXXXXX" 2>&1) ||
    { reason=$old old= && fail "cannot write in $parent: ${reason##*: }"; }
  reason=$(mv -T -- "$out" "$old" 2>&1) || fail "cannot replace $out: ${reason##*: }"
  reason=$(mv -T -- "$staging" "$out" 2>&1) || fail "cannot replace $out: ${reason##*: }"
fi
staging=
if [ -n "$old" ]; then
  remove_previous || echo "$me: $old holds what was added to $out during the build; it is left there" >&2
  old=
fi
made=()
echo "$me: tessera $version, commit $commit ($tree; tag $tag; checksums $checksums_record; Windows files $authenticode_record): $(($(wc -l <"$out/SHA256SUMS"))) artifacts in $out"
