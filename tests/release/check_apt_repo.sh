#!/usr/bin/env bash
# The apt repository as a Debian user meets it, made from the fixture's
# two releases (tests/release/fixture.sh), of this version and the next,
# which its throw-away key signed. tessera-release apt makes the repository of the
# first, twice into two folders, which must be identical, and again with
# standard output full: the same tree, one line and status 1. It is served
# on 127.0.0.1 to a Debian root made by debootstrap (from this machine's
# own apt sources), which adds the source with signed-by, installs
# tessera with apt-get, and with it tessera-archive-keyring, runs tessera and
# reads its manual page. The key's expiry is moved and a signing subkey
# added: the keyring and its package are refreshed and the repository
# still signed by the part users hold; on a clock past the first expiry
# apt (gpgv) refuses the repository with the first keyring, and takes it once
# apt-get upgrade has brought the keyring's package;
# the primary key's secret kept elsewhere, the subkey signs the
# second release, which apt refuses with the first keyring and apt-get
# upgrade brings with the refreshed one; apt-get remove leaves nothing
# behind. Made with --expires
# 1 on a clock two days back, apt refuses the repository as expired, and
# takes it once it is made again. A repository whose InRelease another key signed,
# or whose Packages changed after signing, must be refused by apt. The
# Scoop bucket is the release's manifest; README's route writes the
# source from its own text, the repository's, never a served one (which
# a mirror could serve with Trusted: yes), and its source line has the
# repository's address. The user's apt is that of CODENAME's Debian
# release (this machine's by default): Debian 12's checks signatures with
# gpgv, Debian 13's with sqv, which takes a signature made before the
# key's expiry (so a user there is not stranded even before the upgrade).
# Needs root (chroot, mount).
#   tests/release/check_apt_repo.sh [CODENAME]
# Exit status: 0 every check passed, 1 one failed.
set -euo pipefail
check_usage="[CODENAME]"
# shellcheck source=tests/release/check_prologue.sh
. "$(dirname "$(readlink -f "$0")")/check_prologue.sh" "$@"
export LC_ALL=C
cd "$(dirname "$(readlink -f "$0")")/../.."
repository=$PWD
me=check_apt_repo.sh
[ $# -le 1 ] || { echo "usage: $me $check_usage" >&2 && exit 2; }
# shellcheck source=tests/release/repository_fixture.sh
. tests/release/repository_fixture.sh
root=$work/root
cleanup_extra() {
  ! mountpoint -q "$root/proc" 2>/dev/null || umount "$root/proc"
}
needs_root "for debootstrap and chroot"
missing=$(release/tessera-release requirements apt openpgp) || true
command -v debootstrap >/dev/null || missing+=" debootstrap"
[ -z "$missing" ] || die "$missing"
make_releases
# The key expires a year on, as a project's key may.
gpg --batch --quick-set-expire "$key" 1y 2>/dev/null
first_expiry=$(gpg --batch --with-colons --list-keys "$key" | awk -F: '$1 == "pub" { print $7 }')
gpg --batch --export release@invalid >"$work/key.gpg"

# The repository of the first release, twice: the same bytes.
release/tessera-release apt --sign release@invalid --key "$work/key.gpg" "$work/served/repo" "$work/first" >/dev/null 2>"$work/make.log" ||
  die "tessera-release apt failed: $(cat "$work/make.log")"
# The second from the work folder, with relative names, the release given
# twice (one release all the same).
(cd "$work" && "$repository/release/tessera-release" apt --sign release@invalid --key "$work/key.gpg" "again" first ./first \
  >"$work/again.log" 2>&1) || die "tessera-release apt failed from another folder with relative names: $(cat "$work/again.log")"
if ! grep -q " of 1 release(s) in " "$work/again.log"; then
  failed "a release folder given twice is not counted once: $(cat "$work/again.log")"
elif diff -r "$work/served/repo" "$work/again" >/dev/null; then
  echo "the same release gives the same repository, byte for byte, given twice too"
else
  failed "two runs over the same release differ: $(diff -rq "$work/served/repo" "$work/again" | head -3)"
fi
# Standard output full, as for the Scoop bucket: the repository made
# whole all the same, the lost announcement said in one line, status 1.
full_status=0
release/tessera-release apt --sign release@invalid --key "$work/key.gpg" "$work/full" "$work/first" >/dev/full \
  2>"$work/full.log" || full_status=$?
if [ "$full_status" = 1 ] && [ "$(tail -n 1 "$work/full.log")" = "tessera-release: cannot write standard output: No space left on device" ] &&
  diff -r "$work/served/repo" "$work/full" >/dev/null; then
  echo "standard output full: the repository made whole, one line says the announcement was lost, status 1"
else
  failed "with standard output full, status $full_status: $(cat "$work/full.log")"
fi
if [ "$(readme_route /etc/apt/sources.list.d/tessera.sources)" = "$(cat "$work/served/repo/tessera.sources")" ]; then
  echo "README.md's route writes the source from its own text, the one the repository's keyring package holds"
else
  failed "README.md's route does not write the repository's source from its own text: $(readme_route /etc/apt/sources.list.d/tessera.sources)"
fi
grep -qF "URIs: $(sed -n 's/^URIs: //p' "$work/served/repo/tessera.sources")" README.md ||
  failed "README.md does not give the repository's address, $(sed -n 's/^URIs: //p' "$work/served/repo/tessera.sources")"

# The Scoop bucket is the release's manifest, under bucket/.
release/tessera-release scoop --key "$work/key.gpg" "$work/bucket" "$work/first" >/dev/null 2>"$work/bucket.log" ||
  failed "tessera-release scoop failed: $(cat "$work/bucket.log")"
cmp -s "$work/bucket/bucket/tessera.json" "$work/first/tessera.json" && echo "the Scoop bucket holds the release's manifest" ||
  failed "the Scoop bucket's bucket/tessera.json is not the release's tessera.json"

# A Debian root from this machine's own mirror, with man-db, whose apt
# then knows no source but the ones added below.
codename=${1:-$(. /etc/os-release && echo "$VERSION_CODENAME")}
tests/release/debian_root.sh "$codename" "$root" man-db || die "no Debian root of $codename"
mount -t proc proc "$root/proc"
# apt checks signatures with sqv where the root has it (Debian 13), else
# with gpgv (Debian 12). They differ in their words for a key the keyring
# lacks, and in what a key now past its expiry means: gpgv refuses every
# signature it made, sqv takes those it made while it was valid.
if [ -x "$root/usr/bin/sqv" ]; then
  verifier=sqv unknown_key='Missing key [0-9A-F]*'
else
  verifier=gpgv unknown_key='NO_PUBKEY [0-9A-F]*'
fi
rm -f "$root/etc/apt/sources.list"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

serve "$work/served"

# use REPOSITORY: the root's one source, as the README gives it but for
# the address, with no list left from another.
use() {
  sed "s|^URIs: .*|URIs: http://127.0.0.1:$port/$1|" "$work/served/repo/tessera.sources" >"$root/etc/apt/sources.list.d/tessera.sources"
  rm -rf "$root/var/lib/apt/lists"/*
}
# The keyring as a user checked it against KEYS, and the source; then
# tessera, which brings the keyring's package it recommends, which owns
# both from then on (its source, the real address, is kept as the
# test's: a user's is the same as it).
cp "$work/served/repo/tessera-archive-keyring.gpg" "$root/usr/share/keyrings/"
use repo
keep=(-o Dpkg::Options::=--force-confold)
if in_root apt-get update >"$work/apt.log" 2>&1 &&
  in_root apt-get install -y -q "${keep[@]}" tessera >>"$work/apt.log" 2>&1; then
  [ "$(in_root tessera 3 | grep -cE '^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$')" = 3 ] ||
    failed "the installed tessera does not print 3 identifiers"
  in_root man -P cat tessera 2>/dev/null | grep -q 'tessera' || failed "man tessera shows no page"
  [ "$(in_root dpkg -S /usr/share/keyrings/tessera-archive-keyring.gpg /etc/apt/sources.list.d/tessera.sources |
    cut -d: -f1 | sort -u)" = tessera-archive-keyring ] || failed "tessera-archive-keyring does not own the keyring and the source"
  echo "apt-get install tessera from the signed repository: $(in_root dpkg-query -W -f='${Version}' tessera) and the keyring's package it recommends, runs, has its manual page"
else
  failed "apt-get update or install failed: $(tail -5 "$work/apt.log")"
fi

# The key changed after the first publication, as a releaser changes it
# before it expires: its expiry (a year on when first published) moved
# three years on, and a signing subkey added (made three days back, so
# that the repository dated two days back below can be signed with it).
# Published again without --new-keyring: the keyring and its package
# refreshed and said, still signed by the part users hold, so apt with
# the first keyring takes it. On a clock past the first expiry
# (libfaketime in the root) apt refuses the repository with that keyring;
# apt-get upgrade brings the keyring's package, and apt takes the
# repository on that clock, the user having done nothing but upgrade.
# The primary key's secret then kept elsewhere, the next release added:
# the subkey the refreshed keyring holds signs, apt with the first
# keyring refuses it, and apt-get upgrade brings the next release on that
# clock.
cp "$root/usr/share/keyrings/tessera-archive-keyring.gpg" "$work/first-keyring.gpg"
gpg --batch --quick-set-expire "$key" 3y 2>/dev/null
gpg --batch --passphrase '' --faked-system-time "$(date -u -d '3 days ago' +%Y%m%dT%H%M%S)" \
  --quick-add-key "$key" ed25519 sign 3y 2>/dev/null
subkey=$(gpg --batch --with-colons --list-keys "$key" | awk -F: '$1 == "fpr" { f = $10 } END { print f }')
gpg --batch --export release@invalid >"$work/key.gpg"
signer() { gpg --batch --status-fd 1 --verify "$1" 2>/dev/null | awk '$2 == "VALIDSIG" { print $3 }'; }
first_package=$(in_root dpkg-query -W -f='${Version}' tessera-archive-keyring)
a_second_on "$work/served/repo"
if ! release/tessera-release apt --sign release@invalid --key "$work/key.gpg" "$work/served/repo" "$work/first" >/dev/null \
  2>"$work/make.log"; then
  failed "tessera-release apt refused the key with its expiry moved and a subkey added: $(cat "$work/make.log")"
elif ! grep -q "refreshed: the key's expiry moved from $(date -u -d "@$first_expiry" +%Y-%m-%d) to .*; subkey $subkey added" \
  "$work/make.log" || cmp -s "$work/first-keyring.gpg" "$work/served/repo/tessera-archive-keyring.gpg"; then
  failed "the key's expiry moved and a subkey added: the keyring not refreshed, or not said: $(cat "$work/make.log")"
elif [ "$(signer "$work/served/repo/dists/stable/InRelease")" != "$key" ]; then
  failed "the key's expiry moved and a subkey added: InRelease not signed by the part users hold"
elif ! in_root apt-get update >"$work/apt.log" 2>&1 || grep -q '^[WE]: ' "$work/apt.log"; then
  failed "the key's expiry moved and a subkey added: apt refused it with the first keyring: $(tail -3 "$work/apt.log")"
else
  echo "the key's expiry moved and a subkey added: the keyring refreshed, said ($(cut -c1-80 "$work/make.log")...); apt takes it with the first keyring"
fi
cp /usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 "$root/usr/lib/libfaketime.so.1"
later=$(date -u -d "@$((first_expiry + 30 * 86400))" '+%Y-%m-%d %H:%M:%S')
after_expiry() {
  in_root env LD_PRELOAD=/usr/lib/libfaketime.so.1 FAKETIME="@$later" NO_FAKE_STAT=1 "$@" -o APT::Sandbox::User=root
}
after_expiry apt-get update >"$work/apt.log" 2>&1 || true
if [ $verifier = gpgv ]; then
  if grep -q EXPKEYSIG "$work/apt.log"; then
    echo "on $later, past the first expiry: apt (gpgv) refuses the repository with the first keyring (EXPKEYSIG)"
  else
    failed "on $later, past the first expiry, apt (gpgv) did not refuse the repository for the first keyring: $(tail -3 "$work/apt.log")"
  fi
elif ! grep -q '^[WE]: ' "$work/apt.log"; then
  echo "on $later, past the first expiry: apt (sqv) takes the repository with the first keyring, signed while the key was valid"
else
  failed "on $later, apt (sqv) refused the repository the first keyring's key signed before its expiry: $(tail -3 "$work/apt.log")"
fi
if ! in_root apt-get update >"$work/apt.log" 2>&1 || ! in_root apt-get upgrade -y -q "${keep[@]}" >>"$work/apt.log" 2>&1 ||
  [ "$(in_root dpkg-query -W -f='${Version}' tessera-archive-keyring)" = "$first_package" ] ||
  ! cmp -s "$root/usr/share/keyrings/tessera-archive-keyring.gpg" "$work/served/repo/tessera-archive-keyring.gpg"; then
  failed "apt-get upgrade did not bring the refreshed keyring's package: $(tail -3 "$work/apt.log")"
elif after_expiry apt-get update >"$work/apt.log" 2>&1 && ! grep -q '^[WE]: ' "$work/apt.log"; then
  echo "apt-get upgrade brings tessera-archive-keyring $(in_root dpkg-query -W -f='${Version}' tessera-archive-keyring); on $later apt takes the repository"
else
  failed "on $later, apt refused the repository with the refreshed keyring's package: $(tail -3 "$work/apt.log")"
fi
gpg --batch --yes --delete-secret-keys "$key!" 2>/dev/null
a_second_on "$work/served/repo"
release/tessera-release apt --sign release@invalid --key "$work/key.gpg" "$work/served/repo" "$work/second" >/dev/null \
  2>"$work/make.log" || die "tessera-release apt failed to add the second release, signed by the subkey: $(cat "$work/make.log")"
[ "$(signer "$work/served/repo/dists/stable/InRelease")" = "$subkey" ] ||
  failed "the primary key's secret elsewhere: InRelease is not signed by the subkey: $(cat "$work/make.log")"
[ "$(grep -c '^Version: ' "$work/served/repo/dists/stable/main/binary-amd64/Packages")" = 3 ] ||
  failed "Packages does not list both versions and the keyring's package"
# apt keeps the lists it has, and says so, with status 0.
cp "$root/usr/share/keyrings/tessera-archive-keyring.gpg" "$work/refreshed-keyring.gpg"
cp "$work/first-keyring.gpg" "$root/usr/share/keyrings/tessera-archive-keyring.gpg"
in_root apt-get update >"$work/apt.log" 2>&1 || true
if ! grep -q "$unknown_key" "$work/apt.log" || in_root apt-cache madison tessera | grep -qF " $next "; then
  failed "apt did not refuse the repository signed by the new subkey with the first keyring: $(tail -3 "$work/apt.log")"
else
  echo "the repository signed by the new subkey: refused by apt with the first keyring ($(grep -o "$unknown_key" "$work/apt.log" | head -1))"
fi
cp "$work/refreshed-keyring.gpg" "$root/usr/share/keyrings/tessera-archive-keyring.gpg"
if after_expiry apt-get update >"$work/apt.log" 2>&1 && after_expiry apt-get upgrade -y -q "${keep[@]}" >>"$work/apt.log" 2>&1 &&
  [ "$(in_root dpkg-query -W -f='${Version}' tessera)" = "$next" ]; then
  echo "signed by the subkey the refreshed keyring holds: on $later, apt-get upgrade brings $next"
else
  failed "apt-get upgrade did not bring $next with the refreshed keyring on $later: $(tail -5 "$work/apt.log")"
fi
files=$(in_root dpkg -L tessera | grep -v '^/\.$')
in_root apt-get remove -y -q tessera >"$work/apt.log" 2>&1 || failed "apt-get remove failed: $(tail -3 "$work/apt.log")"
left=$(while read -r file; do [ ! -f "$root$file" ] || echo "$file"; done <<<"$files")
[ -z "$left" ] && echo "apt-get remove leaves none of its files" || failed "apt-get remove left: $left"

snapshot() { (cd "$work/served/repo" && find . -type f -exec sha256sum {} + | sort); }

# A repository that can go stale: made with --expires 1 on a clock two
# days back, apt refuses it as expired; made again now, apt takes it, and
# only its Release files changed (files keep their times: only the clock
# is faked).
a_second_on "$work/served/repo"
NO_FAKE_STAT=1 faketime -f '-2d' release/tessera-release apt --sign release@invalid --key "$work/key.gpg" --expires 1 "$work/served/repo" "$work/second" \
  >/dev/null 2>"$work/make.log" || die "tessera-release apt --expires failed: $(cat "$work/make.log")"
grep -q '^Valid-Until: ' "$work/served/repo/dists/stable/Release" || failed "--expires wrote no Valid-Until"
before=$(snapshot)
if in_root apt-get update >"$work/apt.log" 2>&1 || ! grep -q "is expired" "$work/apt.log"; then
  failed "apt did not refuse a repository past its Valid-Until: $(tail -3 "$work/apt.log")"
else
  echo "a repository past its Valid-Until: refused by apt ($(grep -o 'is expired[^.]*' "$work/apt.log" | head -1))"
fi
a_second_on "$work/served/repo"
release/tessera-release apt --sign release@invalid --key "$work/key.gpg" --expires 1 "$work/served/repo" "$work/second" >/dev/null \
  2>"$work/make.log" || die "tessera-release apt --expires failed to refresh: $(cat "$work/make.log")"
changed=$({ diff <(echo "$before") <(snapshot) || true; } | sed -n 's/^> [0-9a-f]*  \.\///p' | sort | paste -sd' ')
if [ "$changed" != "dists/stable/InRelease dists/stable/Release dists/stable/Release.gpg" ]; then
  failed "the refresh changed $changed, not the Release files alone"
elif in_root apt-get update >"$work/apt.log" 2>&1; then
  echo "refreshed: apt takes it again; only $changed changed"
else
  failed "apt refused the refreshed repository: $(tail -3 "$work/apt.log")"
fi

# Refused by the script, and left as they were: a repository holding a
# file it did not make, and one whose Packages changed after signing
# (a package slipped in would be signed with the rest).
for case in "a user's file in its pool;echo notes >pool/notes.txt" \
  "a package slipped into its Packages;printf '\nPackage: tessera\nFilename: pool/main/t/tessera/x.deb\n' >>dists/stable/main/binary-amd64/Packages"; do
  IFS=';' read -r what change <<<"$case"
  rm -rf "$work/mixed" && cp -a "$work/served/repo" "$work/mixed"
  (cd "$work/mixed" && eval "$change")
  before=$(cd "$work/mixed" && find . -type f -exec sha256sum {} + | sort)
  if release/tessera-release apt --sign release@invalid --key "$work/key.gpg" "$work/mixed" "$work/second" >/dev/null 2>&1; then
    failed "tessera-release apt took a repository with $what"
  elif [ "$(cd "$work/mixed" && find . -type f -exec sha256sum {} + | sort)" = "$before" ]; then
    echo "a repository with $what: refused by tessera-release apt, kept as it was"
  else
    failed "tessera-release apt refused a repository with $what, but changed it"
  fi
done

# A release whose .deb names a path for its Architecture, signed as if
# the key's holder were misled: refused, and nothing written outside OUT.
evil=$work/evil
mkdir -p "$evil/package/DEBIAN" "$work/victim" && echo original >"$work/victim/Packages"
printf 'Package: tessera\nVersion: %s\nArchitecture: amd64/../../../../../../victim\nMaintainer: x <x@invalid>\nDescription: x\n' \
  "$version" >"$evil/package/DEBIAN/control"
cp -a "$work/first/." "$evil/release" && rm -f "$evil/release/SHA256SUMS.asc"
deb=tessera_${version}_amd64.deb
dpkg-deb --nocheck --root-owner-group -b "$evil/package" "$evil/release/$deb" >/dev/null
sed -i "s/^[0-9a-f]\{64\}  $deb\$/$(sha256sum <"$evil/release/$deb" | cut -d' ' -f1)  $deb/" "$evil/release/SHA256SUMS"
gpg --batch --yes --local-user release@invalid --armor --detach-sign -o "$evil/release/SHA256SUMS.asc" "$evil/release/SHA256SUMS" 2>/dev/null
if release/tessera-release apt --sign release@invalid --key "$work/key.gpg" "$work/victim/out" "$evil/release" >"$evil/log" 2>&1; then
  failed "tessera-release apt took a .deb whose Architecture is a path"
elif [ "$(cat "$work/victim/Packages")" = original ] && [ "$(ls -A "$work/victim")" = Packages ]; then
  echo "a .deb whose Architecture is a path: refused ($(tail -1 "$evil/log" | cut -c1-80)), nothing written"
else
  failed "a .deb whose Architecture is a path: refused, but $work/victim changed: $(ls -A "$work/victim")"
fi

# Tampered copies, which apt must refuse: InRelease and Release.gpg
# signed by another key; Packages changed after signing.
cp -a "$work/served/repo" "$work/served/other-key"
for form in --clearsign:InRelease "--detach-sign --armor:Release.gpg"; do
  # shellcheck disable=SC2086 # the form is two words
  gpg --batch --yes --local-user other@invalid ${form%%:*} --output "$work/served/other-key/dists/stable/${form#*:}" \
    "$work/served/other-key/dists/stable/Release" 2>/dev/null
done
cp -a "$work/served/repo" "$work/served/changed"
listing=$work/served/changed/dists/stable/main/binary-amd64/Packages
sed -i "s/^Version: $next\$/Version: 9.9.9.0/" "$listing"
gzip -9n <"$listing" >"$listing.gz"
for case in "other-key;$unknown_key;another key's signature" "changed;Hash Sum mismatch\\|unexpected size;Packages changed after signing"; do
  IFS=';' read -r folder words what <<<"$case"
  use "$folder"
  if in_root apt-get update >"$work/apt.log" 2>&1; then
    failed "apt took a repository with $what: $(tail -3 "$work/apt.log")"
  elif grep -q "$words" "$work/apt.log"; then
    echo "a repository with $what: refused by apt ($(grep -o "$words" "$work/apt.log" | head -1))"
  else
    failed "apt refused a repository with $what, but without \"$words\": $(cat "$work/apt.log")"
  fi
done
exit $status
