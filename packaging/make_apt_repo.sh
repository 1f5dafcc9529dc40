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
me=make_apt_repo.sh use=apt
packages='^tessera_[A-Za-z0-9.+~-]+_[a-z0-9]+\.deb$'
tree='^(pool|pool/main|pool/main/t|pool/main/t/tessera|pool/main/t/tessera/tessera_[^/]+\.deb|dists|dists/stable|dists/stable/(Release|InRelease|Release\.gpg)|dists/stable/main|dists/stable/main/binary-[a-z0-9]+|dists/stable/main/binary-[a-z0-9]+/Packages(\.gz)?|tessera-archive-keyring\.gpg|tessera\.sources)$'
ours_file=dists/stable/Release ours_line='Label: tessera'
# shellcheck source=packaging/repository.sh
. "$(dirname "$(readlink -f "$0")")/repository.sh"
repository_arguments "$@"
repository_start
# The packages already published stay, when the key signed the Release
# that lists their Packages, and those the hashes of each: every one in
# the pool listed, by the hash its Packages gives.
published_epoch=0
if [ -d "$out/dists" ]; then
  release=$out/dists/stable/InRelease
  by_the_key "$release" ||
    fail "$out: its InRelease is not a good signature by $key; its packages cannot be kept"
  gpg --batch --decrypt -- "$release" 2>/dev/null >"$work/Release"
  published_epoch=$(date -u -d "$(sed -n 's/^Date: //p' "$work/Release")" +%s 2>/dev/null) ||
    fail "$out: its InRelease has no Date"
  for index in "$out"/dists/stable/main/binary-*/Packages; do
    [ -f "$index" ] || continue
    listed_hash=$(awk -v name="${index#"$out"/dists/stable/}" '/^SHA256:/ { in_sha = 1; next } /^[^ ]/ { in_sha = 0 }
      in_sha && $3 == name { print $1 }' "$work/Release")
    [ -n "$listed_hash" ] && [ "$(sha256sum <"$index" | cut -d' ' -f1)" = "$listed_hash" ] ||
      fail "$out: ${index#"$out"/} is not the file its signed Release lists"
  done
  while read -r file hash; do
    [[ $file =~ ^pool/main/t/tessera/[^/]+$ ]] || fail "$out: its Packages names $file, outside its pool"
    take_published "$file" "$hash"
  done < <(cat "$out"/dists/stable/main/binary-*/Packages 2>/dev/null |
    awk '/^Filename: / { file = $2 } /^SHA256: / { print file, $2 }' | sort -u)
  for deb in "$out"/pool/main/t/tessera/*.deb; do
    [ ! -e "$deb" ] || [ -e "$work/pool/${deb##*/}" ] || fail "$out: ${deb#"$out"/} is in no Packages of it"
  done
fi
take_releases "$published_epoch"

# The tree, in its final layout, under a staging folder beside OUT.
stage
pool=pool/main/t/tessera
mkdir -p "$staging/$pool"
architectures=()
homepage=
for deb in $(ls "$work/pool" | sort -V); do
  cp -- "$work/pool/$deb" "$staging/$pool/$deb"
  arch=$(dpkg-deb -f "$staging/$pool/$deb" Architecture)
  # The address from the releases given, never from a kept package.
  [ -z "${epoch_of[$deb]:-}" ] || homepage=$(dpkg-deb -f "$staging/$pool/$deb" Homepage)
  # One package at a time, in version order, so that the order of the
  # stanzas is not the folder's.
  mkdir -p "$work/one/$pool"
  ln -f -- "$staging/$pool/$deb" "$work/one/$pool/$deb" 2>/dev/null || cp -- "$staging/$pool/$deb" "$work/one/$pool/$deb"
  index=$staging/dists/stable/main/binary-$arch/Packages
  mkdir -p "${index%/*}"
  [ ! -s "$index" ] || echo >>"$index"
  (cd "$work/one" && apt-ftparchive packages pool) | sed '/^$/d' >>"$index"
  rm -r "$work/one"
  printf '%s\n' "${architectures[@]}" | grep -qx "$arch" || architectures+=("$arch")
done
date=$(date -u -d "@$epoch" '+%a, %d %b %Y %H:%M:%S UTC')
for index in "$staging"/dists/stable/main/binary-*/Packages; do
  gzip -9n <"$index" >"$index.gz"
done
(cd "$staging/dists/stable" && apt-ftparchive \
  -o APT::FTPArchive::Release::Origin=tessera -o APT::FTPArchive::Release::Label=tessera \
  -o APT::FTPArchive::Release::Suite=stable -o APT::FTPArchive::Release::Codename=stable \
  -o APT::FTPArchive::Release::Architectures="$(printf '%s\n' "${architectures[@]}" | sort | paste -sd' ')" \
  -o APT::FTPArchive::Release::Components=main -o APT::FTPArchive::Release::Date="$date" \
  -o APT::FTPArchive::Release::Description="tessera's releases" release . >"$work/Release")
mv "$work/Release" "$staging/dists/stable/Release"
sign "$epoch" "$staging/dists/stable/Release" "$staging/dists/stable/InRelease" --clearsign
sign "$epoch" "$staging/dists/stable/Release" "$staging/dists/stable/Release.gpg" --detach-sign --armor
gpg --batch --export "$fingerprint" >"$staging/tessera-archive-keyring.gpg"
address=${homepage%/}/apt
cat >"$staging/tessera.sources" <<EOF
Types: deb
URIs: $address
Suites: stable
Components: main
Signed-By: /usr/share/keyrings/tessera-archive-keyring.gpg
EOF
publish
echo "$me: $(find "$out/pool" -name '*.deb' | wc -l) packages of ${#releases[@]} release(s) in $out, signed by $fingerprint, for $address"
