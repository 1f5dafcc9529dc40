#!/usr/bin/env bash
# Makes the Scoop bucket of a release: OUT/bucket/tessera.json, the
# release's own manifest, checked against its SHA256SUMS. A maintainer
# commits OUT as a git repository and publishes it; users then run
# "scoop bucket add tessera <address>" and "scoop install tessera", and
# the manifest's autoupdate finds later versions by themselves.
#
#   packaging/make_scoop_bucket.sh [--key PUBLIC_KEY] [--] OUT RELEASE_DIR
#
# With --key, the release's SHA256SUMS.asc must be a good signature of
# its SHA256SUMS by that key (binary or armoured); without, the last line
# says that the release's origin was not checked.
# OUT, taken from the caller's folder, may be new or an existing bucket
# (a git repository among them): only bucket/tessera.json is written, by
# a rename, so that it is whole or as it was.
# Exit status: 0 made; 1 refused or failed, saying why; 2 a usage error.
set -euo pipefail
export LC_ALL=C
me=make_scoop_bucket.sh
usage="usage: $me [--key PUBLIC_KEY] [--] OUT RELEASE_DIR"
fail() {
  echo "$me: $*" >&2
  exit 1
}
key=
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) echo "$usage" && echo "Writes the release's Scoop manifest into OUT/bucket/." && exit 0 ;;
    --key=*)
      key=${1#--key=}
      [ -n "$key" ] || { echo "$me: --key needs a file" >&2 && echo "$usage" >&2 && exit 2; } ;;
    --key) [ $# -ge 2 ] && [ -n "$2" ] || { echo "$me: --key needs a file" >&2 && echo "$usage" >&2 && exit 2; }
      key=$2
      shift ;;
    --) shift && break ;;
    -*) echo "$me: unknown option $1" >&2 && echo "$usage" >&2 && exit 2 ;;
    *) break ;;
  esac
  shift
done
[ $# = 2 ] && [ -n "$1" ] && [ -n "$2" ] ||
  { echo "$me: an OUT and a RELEASE_DIR are needed, both not empty (given: $#)" >&2 && echo "$usage" >&2 && exit 2; }
case $1 in /*) out=$1 ;; *) out=$PWD/$1 ;; esac
case $2 in /*) release=$2 ;; *) release=$PWD/$2 ;; esac

manifest=$release/tessera.json
[ -f "$release/SHA256SUMS" ] || fail "$release is not a release folder (no SHA256SUMS)"
[ -f "$manifest" ] && [ ! -L "$manifest" ] || fail "$release has no tessera.json"
listed=$(sed -n 's/^\([0-9a-fA-F]\{64\}\) [ *]tessera\.json\r\{0,1\}$/\1/p' "$release/SHA256SUMS")
[ -n "$listed" ] || fail "$release's SHA256SUMS does not list tessera.json"
[ "$(sha256sum <"$manifest" | cut -d' ' -f1)" = "${listed,,}" ] || fail "$manifest is not the file SHA256SUMS lists"
origin="its origin not checked (no --key given)"
if [ -n "$key" ]; then
  case $key in /*) ;; *) key=$PWD/$key ;; esac
  [ -f "$key" ] && [ -r "$key" ] || fail "cannot read the key $key"
  here=$(dirname "$(readlink -f "$0")")
  # shellcheck source=packaging/requirements.sh
  . "$here/requirements.sh"
  # shellcheck source=packaging/openpgp.sh
  . "$here/openpgp.sh"
  missing=$(missing_requirements openpgp)
  [ -z "$missing" ] || fail "$missing"
  [ -f "$release/SHA256SUMS.asc" ] || fail "$release has no SHA256SUMS.asc to check against $key"
  home=$(mktemp -d) || fail "cannot make a temporary folder in ${TMPDIR:-/tmp}"
  trap 'rm -rf -- "$home"' EXIT
  public_key "$key" "$home/gnupg" "$key" || fail "$refusal"
  fingerprint=$(signed_by "$home/gnupg" "$release/SHA256SUMS.asc" "$release/SHA256SUMS") ||
    fail "$release: SHA256SUMS.asc is not a good signature of SHA256SUMS by $key"
  origin="SHA256SUMS signed by $fingerprint"
fi

[ ! -e "$out" ] || [ -d "$out" ] || fail "$out exists and is not a folder"
[ ! -e "$out/bucket/tessera.json" ] || [ -f "$out/bucket/tessera.json" ] ||
  fail "$out/bucket/tessera.json exists and is not a plain file"
# The folders made for it go again if it cannot be written.
made=()
folder=$out/bucket
while [ ! -e "$folder" ] && [ ! -L "$folder" ]; do
  made+=("$folder")
  folder=$(dirname -- "$folder")
done
temporary=
trap '[ -z "$temporary" ] || rm -f -- "$temporary"; [ -z "${home:-}" ] || rm -rf -- "$home"; [ ${#made[@]} = 0 ] || rmdir -- "${made[@]}" 2>/dev/null' EXIT
mkdir -p -- "$out/bucket" || fail "cannot make $out/bucket"
temporary=$(mktemp -- "$out/bucket/.tessera.json.XXXXXX") || fail "cannot write in $out/bucket"
cp -- "$manifest" "$temporary" && chmod 644 -- "$temporary" && mv -f -- "$temporary" "$out/bucket/tessera.json" ||
  fail "cannot write $out/bucket/tessera.json"
made=()
echo "$me: $out/bucket/tessera.json, the manifest of $(sed -n 's/^ *"version": "\(.*\)",$/\1/p' "$manifest"), $origin"
