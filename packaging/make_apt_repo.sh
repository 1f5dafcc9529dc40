#!/usr/bin/env bash
# Makes the apt repository of one or more releases: a static tree that any
# web server can serve, and that apt checks against the release key.
#
#   packaging/make_apt_repo.sh --sign KEYID [--] OUT RELEASE_DIR...
#
#   pool/main/t/tessera/*.deb            every version's packages, kept
#   dists/stable/main/binary-<arch>/     Packages and Packages.gz
#   dists/stable/Release                 their hashes; InRelease and
#                                        Release.gpg, signed with KEYID
#   tessera-archive-keyring.gpg          the public key, in the binary form
#                                        that signed-by= takes
#   tessera.sources                      the deb822 source a user installs
#
# Each RELEASE_DIR is a folder made by release.sh: its .debs are taken by
# the names and hashes its SHA256SUMS gives, which its SHA256SUMS.asc, if
# any, must sign with KEYID. OUT, taken from the caller's folder, must be
# new, empty, or a repository this script made, whose packages are kept
# and listed again beside the new ones. The new tree is written beside
# OUT and renamed into its place, so that after a failure OUT is as it
# was. Every time in it is that of the newest release (its record's
# Source-Date-Epoch), so that the same releases give the same bytes; the
# files' own times are left as made, since web servers and apt take a
# file whose time has not changed for the one they have. The
# address is the packages' homepage with /apt after it.
# Exit status: 0 made; 1 refused or failed, saying why; 2 a usage error.
set -euo pipefail
export LC_ALL=C
me=make_apt_repo.sh
usage="usage: $me --sign KEYID [--] OUT RELEASE_DIR..."
fail() {
  echo "$me: $*" >&2
  exit 1
}
usage() {
  [ -z "${2:-}" ] || echo "$me: $2" >&2
  echo "$usage" >&2
  exit "$1"
}

key= operands=()
while [ $# -gt 0 ]; do
  case $1 in
    --sign=*) key=${1#--sign=} ;;
    --sign)
      [ $# -ge 2 ] || usage 2 "--sign needs a key"
      key=$2
      shift ;;
    -h | --help)
      echo "$usage"
      echo "Writes the signed apt repository of the releases into OUT."
      exit 0 ;;
    --) shift && operands+=("$@") && break ;;
    -*) usage 2 "unknown option $1" ;;
    *) operands+=("$1") ;;
  esac
  shift
done
[ -n "$key" ] || usage 2 "--sign KEYID is needed: apt takes only a signed repository"
[ ${#operands[@]} -ge 2 ] || usage 2 "an OUT and at least one RELEASE_DIR are needed"
from_caller() {
  case $1 in
    '') usage 2 "an empty name" ;;
    /*) readlink -m -- "$1" ;;
    *) readlink -m -- "$PWD/$1" ;;
  esac
}
out=$(from_caller "${operands[0]}")
[ "$out" != / ] || fail "OUT cannot be /"
parent=${out%/*}
parent=${parent:-/}
releases=()
for release in "${operands[@]:1}"; do releases+=("$(from_caller "$release")"); done

# shellcheck source=packaging/requirements.sh
. "$(dirname "$(readlink -f "$0")")/requirements.sh"
missing=$(missing_requirements apt openpgp)
[ -z "$missing" ] || fail "$missing"
listing=$(gpg --batch --with-colons --list-secret-keys -- "$key" 2>/dev/null) ||
  fail "no secret key $key in ${GNUPGHOME:-$HOME/.gnupg} to sign with (gpg --list-secret-keys)"
[ "$(grep -c '^sec:' <<<"$listing")" = 1 ] || fail "$key names more than one secret key; give its fingerprint"
fingerprint=$(awk -F: '$1 == "fpr" { print $10; exit }' <<<"$listing")
key_created=$(awk -F: '$1 == "sec" || $1 == "ssb" { if ($6 > newest) newest = $6 } END { print newest + 0 }' <<<"$listing")

# A repository this script made: its Release says so, and it holds
# nothing but what the script writes.
ours() {
  local entry
  [ -f "$1/dists/stable/Release" ] && grep -qx 'Label: tessera' "$1/dists/stable/Release" || return 1
  for entry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    case ${entry##*/} in
      pool | dists | tessera-archive-keyring.gpg | tessera.sources) [ ! -L "$entry" ] || return 1 ;;
      *) return 1 ;;
    esac
  done
}
if [ -e "$out" ] || [ -L "$out" ]; then
  [ -d "$out" ] || fail "$out exists and is not a folder"
  [ -z "$(ls -A -- "$out")" ] || ours "$out" ||
    fail "$out is not empty and not a repository made by $me; name a new or empty folder"
fi

work=$(mktemp -d) || fail "cannot make a temporary folder in ${TMPDIR:-/tmp}"
staging= old=
cleanup() {
  [ -z "$staging" ] || rm -rf -- "$staging"
  if [ -n "$old" ] && [ -e "$old" ] && [ ! -e "$out" ]; then mv -T -- "$old" "$out"; fi
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
mkdir -p "$work/pool"

# take FILE NAME HASH WHERE: FILE, a plain file of that hash, into the
# pool under NAME; a name taken twice must be the same bytes.
take() {
  [ -f "$1" ] && [ ! -L "$1" ] || fail "$4: $2 is not a plain file"
  [[ $2 =~ ^tessera_[A-Za-z0-9.+~-]+_[a-z0-9]+\.deb$ ]] || fail "$4: $2 is not a name of tessera's packages"
  [ "$(sha256sum <"$1" | cut -d' ' -f1)" = "$3" ] || fail "$4: $2 is not the file its hash says"
  if [ -e "$work/pool/$2" ]; then
    cmp -s -- "$1" "$work/pool/$2" || fail "$4: $2 differs from the package of that name already in the repository"
  else
    cp -- "$1" "$work/pool/$2"
  fi
}
epoch=0
for release in "${releases[@]}"; do
  [ -d "$release" ] && [ -f "$release/SHA256SUMS" ] || fail "$release is not a release folder (no SHA256SUMS)"
  if [ -e "$release/SHA256SUMS.asc" ]; then
    gpg --batch --trust-model always --verify -- "$release/SHA256SUMS.asc" "$release/SHA256SUMS" 2>/dev/null ||
      fail "$release: SHA256SUMS.asc is not a good signature of SHA256SUMS"
    gpg --batch --status-fd 1 --verify -- "$release/SHA256SUMS.asc" "$release/SHA256SUMS" 2>/dev/null |
      grep -q "^\[GNUPG:\] VALIDSIG .* $fingerprint\$" || fail "$release: SHA256SUMS.asc is signed by another key than $key"
  else
    echo "$me: $release has no SHA256SUMS.asc; its packages are taken by their hashes alone" >&2
  fi
  found=0
  while read -r hash name; do
    name=${name#\*}
    [[ $name = *.deb ]] || continue
    take "$release/$name" "$name" "$hash" "$release"
    found=$((found + 1))
  done < <(tr -d '\r' <"$release/SHA256SUMS")
  [ $found -gt 0 ] || fail "$release lists no .deb in SHA256SUMS"
  records=("$release"/*.buildinfo)
  release_epoch=$(sed -n 's/^Source-Date-Epoch: \([0-9]*\)$/\1/p' "${records[0]}" 2>/dev/null | head -1)
  [ -n "$release_epoch" ] || fail "$release has no record with its Source-Date-Epoch"
  [ "$release_epoch" -le "$epoch" ] || epoch=$release_epoch
done
# The packages already published stay, by the hashes their Packages give.
if [ -d "$out/dists" ]; then
  while read -r file hash; do
    [[ $file =~ ^pool/main/t/tessera/[^/]+$ ]] || fail "$out: its Packages names $file, outside its pool"
    take "$out/$file" "${file##*/}" "$hash" "$out"
  done < <(cat "$out"/dists/stable/main/binary-*/Packages 2>/dev/null |
    awk '/^Filename: / { file = $2 } /^SHA256: / { print file, $2 }' | sort -u)
fi

# The tree, in its final layout, under a staging folder beside OUT.
mkdir -p -- "$parent" 2>/dev/null || fail "cannot make $parent"
staging=$(mktemp -d -- "$parent/.tessera-apt.XXXXXX") || fail "cannot write in $parent"
pool=pool/main/t/tessera
mkdir -p "$staging/$pool"
architectures=()
homepage=
for deb in $(ls "$work/pool" | sort -V); do
  cp -- "$work/pool/$deb" "$staging/$pool/$deb"
  arch=$(dpkg-deb -f "$staging/$pool/$deb" Architecture)
  homepage=$(dpkg-deb -f "$staging/$pool/$deb" Homepage)
  # One package at a time, in version order, so that the order of the
  # stanzas is not the folder's.
  mkdir -p "$work/one/$pool"
  ln -f -- "$staging/$pool/$deb" "$work/one/$pool/$deb" 2>/dev/null || cp -- "$staging/$pool/$deb" "$work/one/$pool/$deb"
  packages=$staging/dists/stable/main/binary-$arch/Packages
  mkdir -p "${packages%/*}"
  [ ! -s "$packages" ] || echo >>"$packages"
  (cd "$work/one" && apt-ftparchive packages pool) | sed '/^$/d' >>"$packages"
  rm -r "$work/one"
  printf '%s\n' "${architectures[@]}" | grep -qx "$arch" || architectures+=("$arch")
done
date=$(date -u -d "@$epoch" '+%a, %d %b %Y %H:%M:%S UTC')
for packages in "$staging"/dists/stable/main/binary-*/Packages; do
  gzip -9n <"$packages" >"$packages.gz"
done
(cd "$staging/dists/stable" && apt-ftparchive \
  -o APT::FTPArchive::Release::Origin=tessera -o APT::FTPArchive::Release::Label=tessera \
  -o APT::FTPArchive::Release::Suite=stable -o APT::FTPArchive::Release::Codename=stable \
  -o APT::FTPArchive::Release::Architectures="$(printf '%s\n' "${architectures[@]}" | sort | paste -sd' ')" \
  -o APT::FTPArchive::Release::Components=main -o APT::FTPArchive::Release::Date="$date" \
  -o APT::FTPArchive::Release::Description="tessera's releases" release . >"$work/Release")
mv "$work/Release" "$staging/dists/stable/Release"
# Signed at the newest release's time, as release.sh signs, unless the key
# is newer than it.
signed_at="$epoch!"
[ "$key_created" -le "$epoch" ] || signed_at=$(date +%s)
for form in --clearsign:InRelease "--detach-sign --armor:Release.gpg"; do
  # shellcheck disable=SC2086 # the form is two words
  gpg --batch --yes --faked-system-time "$signed_at" --local-user "$fingerprint" ${form%%:*} \
    --output "$staging/dists/stable/${form#*:}" "$staging/dists/stable/Release" 2>/dev/null ||
    fail "gpg could not sign the Release file with $key"
done
gpg --batch --export "$fingerprint" >"$staging/tessera-archive-keyring.gpg"
address=${homepage%/}/apt
cat >"$staging/tessera.sources" <<EOF
Types: deb
URIs: $address
Suites: stable
Components: main
Signed-By: /usr/share/keyrings/tessera-archive-keyring.gpg
EOF
chmod -R u=rwX,go=rX "$staging"

# Into OUT's place, the previous tree set aside until the new one is in.
if [ -e "$out" ]; then
  old=$(mktemp -d -- "$parent/.tessera-apt-previous.XXXXXX")
  mv -T -- "$out" "$old"
fi
mv -T -- "$staging" "$out"
staging=
[ -z "$old" ] || rm -rf -- "$old"
old=
echo "$me: $(find "$out/pool" -name '*.deb' | wc -l) packages of ${#releases[@]} release(s) in $out, signed by $fingerprint, for $address"
