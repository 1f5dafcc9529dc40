#!/usr/bin/env bash
# The Arch Linux packages as an Arch user meets them. makepkg builds the
# release's PKGBUILD from its source archive, as another user (makepkg
# refuses root), under Arch's own compile flags, with CMake's build type
# None and no macro defined twice, runs its check(), and makes a package
# holding the same files as the release's; makepkg --printsrcinfo gives the release's
# .SRCINFO. tessera-release pacman makes the signed repository of the
# fixture's first release twice, which must be identical, and serves it
# on 127.0.0.1 to pacman on an empty root of its own (its keyring in the
# root, the repository's key added and locally signed, SigLevel =
# Required): pacman -Sy tessera-keyring tessera installs them, tessera 3
# runs from the root; the key's expiry moved and a subkey added, pacman on
# a clock past the first expiry refuses the repository until pacman -Syu
# has brought the new tessera-keyring;
# the next release added is brought by pacman -Syu, and pacman -R leaves
# none of its files. tessera-release pacman refuses, and leaves as it
# was, a repository whose package was signed again, one holding a package
# under another version's or architecture's name, or a package or the
# database without its signature. pacman must refuse a tessera.db changed after
# signing, one signed by a key it does not trust, and a package whose
# signature is that key's. README's route adds the repository's section
# from its own text, never a served one. Needs root (pacman, chroot).
#   tests/release/check_pacman_repo.sh
# Exit status: 0 every check passed, 1 one failed.
set -euo pipefail
# shellcheck source=tests/release/check_prologue.sh
. "$(dirname "$(readlink -f "$0")")/check_prologue.sh" "$@"
export LC_ALL=C
cd "$(dirname "$(readlink -f "$0")")/../.."
repository=$PWD
me=check_pacman_repo.sh
# shellcheck source=tests/release/repository_fixture.sh
. tests/release/repository_fixture.sh
needs_root "for pacman and chroot"
missing=$(release/tessera-release requirements pacman openpgp test) || true
[ -z "$missing" ] || die "$missing"
command -v useradd >/dev/null || die "no useradd, to build as another user"
make_releases
# The key expires a year on, as a project's key may.
gpg --batch --quick-set-expire "$key" 1y 2>/dev/null
first_expiry=$(gpg --batch --with-colons --list-keys "$key" | awk -F: '$1 == "pub" { print $7 }')
gpg --batch --export release@invalid >"$work/key.gpg"
chmod 755 "$work"
arch=$(uname -m)
package=tessera-$version-1-$arch.pkg.tar.zst

# The PKGBUILD, built from the release's source archive by another user.
id tessera-builder >/dev/null 2>&1 || useradd --system --create-home tessera-builder
aur=$work/aur
mkdir "$aur"
tar -xzf "$work/first/tessera-$version-aur.tar.gz" -C "$aur"
cp "$work/first/tessera-$version.tar.gz" "$aur/tessera/"
# makepkg.conf with Arch's own compile flags, which fortify already.
{
  sed "s/^PKGEXT=.*/PKGEXT='.pkg.tar.zst'/" /etc/makepkg.conf
  echo 'CFLAGS="-O2 -pipe -fno-plt -fexceptions -Wp,-D_FORTIFY_SOURCE=3 -Wformat -Werror=format-security -fstack-clash-protection"'
  echo 'CXXFLAGS="$CFLAGS -Wp,-D_GLIBCXX_ASSERTIONS"'
  echo 'LDFLAGS="-Wl,-O1 -Wl,--sort-common -Wl,--as-needed -Wl,-z,relro -Wl,-z,now"'
} >"$aur/makepkg.conf"
# makepkg asks pacman what is installed, for .BUILDINFO: an empty
# database of its own.
pacman --dbpath "$aur/pacdb" -Q >/dev/null 2>&1 || true
printf '#!/bin/sh\nexec pacman --dbpath %q "$@"\n' "$aur/pacdb" >"$aur/pacman"
chmod 755 "$aur/pacman"
chown -R tessera-builder "$aur"
as_builder() { (cd "$aur/tessera" && runuser -u tessera-builder -- env -i PATH="$PATH" HOME=/tmp LC_ALL=C "$@"); }
if ! as_builder makepkg --printsrcinfo >"$work/printed" 2>"$work/makepkg.log"; then
  failed "makepkg --printsrcinfo: $(tail -3 "$work/makepkg.log")"
elif ! diff "$work/printed" "$aur/tessera/.SRCINFO" >/dev/null; then
  failed "the release's .SRCINFO is not what makepkg --printsrcinfo gives: $(diff "$work/printed" "$aur/tessera/.SRCINFO" | head -5)"
else
  echo "the release's .SRCINFO is what makepkg --printsrcinfo gives"
fi
if as_builder PACMAN="$aur/pacman" makepkg --config "$aur/makepkg.conf" --nodeps --noconfirm >"$work/makepkg.log" 2>&1 &&
  grep -q 'Starting check()' "$work/makepkg.log"; then
  # makepkg's flags rule: no build type's own, no define given twice.
  grep -qx 'CMAKE_BUILD_TYPE:STRING=None' "$aur/tessera/src/build/CMakeCache.txt" ||
    failed "the PKGBUILD builds with another CMAKE_BUILD_TYPE than None: $(grep '^CMAKE_BUILD_TYPE' "$aur/tessera/src/build/CMakeCache.txt")"
  ! grep -m1 'redefined' "$work/makepkg.log" || failed "the PKGBUILD's build redefines a macro under makepkg's flags"
  listed() { bsdtar -tf "$1" | grep -v '^\.' | sort; }
  if [ "$(listed "$aur/tessera/$package")" = "$(listed "$work/first/$package")" ]; then
    echo "makepkg builds the PKGBUILD from the source archive, runs check() ($(grep -m1 -E 'tests passed|No tests' "$work/makepkg.log" || echo 'tessera 3')), and its package holds the release's files"
  else
    failed "makepkg's package holds other files than the release's: $(diff <(listed "$aur/tessera/$package") <(listed "$work/first/$package") | head -5)"
  fi
else
  failed "makepkg did not build the PKGBUILD: $(tail -5 "$work/makepkg.log")"
fi

# The repository of the first release, twice: the same bytes.
release/tessera-release pacman --sign release@invalid --key "$work/key.gpg" "$work/served/repo" "$work/first" >/dev/null 2>"$work/make.log" ||
  die "tessera-release pacman failed: $(cat "$work/make.log")"
(cd "$work" && "$repository/release/tessera-release" pacman --sign release@invalid --key "$work/key.gpg" again first >/dev/null 2>&1) ||
  die "tessera-release pacman failed from another folder with relative names"
if diff -r "$work/served/repo" "$work/again" >/dev/null; then
  echo "the same release gives the same repository, byte for byte"
else
  failed "two runs over the same release differ: $(diff -rq "$work/served/repo" "$work/again" | head -3)"
fi
if [ "$(readme_route /etc/pacman.conf)" = "$(cat "$work/served/repo/tessera.conf")" ]; then
  echo "README.md's route adds the section to pacman.conf from its own text, the one the repository serves"
else
  failed "README.md's route does not add the repository's section from its own text: $(readme_route /etc/pacman.conf)"
fi
grep -qF "Server = $(sed -n 's/^Server = //p' "$work/served/repo/tessera.conf")" README.md ||
  failed "README.md does not give the repository's address, $(sed -n 's/^Server = //p' "$work/served/repo/tessera.conf")"

serve "$work/served"
# pacman on a root of its own: every path of its in the root, its keyring
# there with the repository's key added and locally signed; the other
# key added but not signed, so that what it signed is refused offline.
root=$work/root
mkdir -p "$root/var/lib/pacman" "$root/var/cache/pacman/pkg" "$root/var/log" "$root/etc/pacman.d/hooks"
keys=$root/etc/pacman.d/gnupg
pacman-key --gpgdir "$keys" --init >"$work/keys.log" 2>&1 || die "pacman-key --init failed: $(tail -3 "$work/keys.log")"
pacman-key --gpgdir "$keys" --add "$work/served/repo/tessera-keyring.gpg" >>"$work/keys.log" 2>&1
pacman-key --gpgdir "$keys" --lsign-key "$key" >>"$work/keys.log" 2>&1 || die "pacman-key --lsign-key failed: $(tail -3 "$work/keys.log")"
gpg --batch --export other@invalid >"$work/other.gpg"
pacman-key --gpgdir "$keys" --add "$work/other.gpg" >>"$work/keys.log" 2>&1
use() {  # FOLDER: the root's one repository, as tessera.conf gives it but for the address
  {
    printf '[options]\nRootDir = %s\nDBPath = %s/var/lib/pacman/\nCacheDir = %s/var/cache/pacman/pkg/\n' "$root" "$root" "$root"
    printf 'LogFile = %s/var/log/pacman.log\nGPGDir = %s/\nHookDir = %s/etc/pacman.d/hooks/\n' "$root" "$keys" "$root"
    printf 'Architecture = %s\nSigLevel = Required\nLocalFileSigLevel = Required\n\n' "$arch"
    sed "s|^Server = .*/pacman/|Server = http://127.0.0.1:$port/$1/|" "$work/served/repo/tessera.conf"
  } >"$work/pacman.conf"
  rm -rf "$root/var/lib/pacman/sync"
}
in_root() { pacman --config "$work/pacman.conf" --noconfirm "$@"; }
# What tessera-keyring's install script does, pacman-key --populate
# tessera, which the empty root cannot run (it has no shell): this
# machine's pacman-key, reading the root's keyrings folder (Arch's).
sed "s|^\(\s*local KEYRING_IMPORT_DIR=\).*|\1'$root/usr/share/pacman/keyrings'|" "$(command -v pacman-key)" >"$work/pacman-key"
populate() { bash "$work/pacman-key" --gpgdir "$keys" --populate tessera >>"$work/keys.log" 2>&1; }
use repo
if in_root -Sy tessera-keyring tessera >"$work/pacman.log" 2>&1 && populate; then
  [ "$(chroot "$root" /usr/bin/tessera 3 | grep -cE '^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$')" = 3 ] ||
    failed "the installed tessera does not print 3 identifiers"
  echo "pacman -Sy tessera-keyring tessera from the signed repository: $(in_root -Q tessera), runs in the root"
else
  failed "pacman -Sy tessera-keyring tessera failed: $(tail -n 5 "$work/pacman.log" "$work/keys.log")"
fi

# The key's expiry moved three years on and a signing subkey added, the
# repository published again: on a clock past the first expiry pacman
# refuses it with the keyring first populated; pacman -Syu brings
# tessera-keyring, whose install script populates the keyring again,
# and pacman takes the repository on that clock.
gpg --batch --quick-set-expire "$key" 3y 2>/dev/null
gpg --batch --passphrase '' --quick-add-key "$key" ed25519 sign 3y 2>/dev/null
gpg --batch --export release@invalid >"$work/key.gpg"
first_package=$(in_root -Q tessera-keyring)
a_second_on "$work/served/repo"
release/tessera-release pacman --sign release@invalid --key "$work/key.gpg" "$work/served/repo" "$work/first" >/dev/null \
  2>"$work/make.log" || die "tessera-release pacman failed with the key changed: $(cat "$work/make.log")"
grep -q "tessera-keyring.gpg refreshed: the key's expiry moved" "$work/make.log" ||
  failed "the key's expiry moved: not said: $(cat "$work/make.log")"
later=$(date -u -d "@$((first_expiry + 30 * 86400))" '+%Y-%m-%d %H:%M:%S')
# pacman on that clock, its keyring put back after: gpg's trust database
# would otherwise keep what it computed in the future.
after_expiry() {
  local code=0
  rm -rf "$work/keys-now" && cp -a "$keys" "$work/keys-now"
  LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 FAKETIME="@$later" NO_FAKE_STAT=1 in_root "$@" || code=$?
  rm -rf "$keys" && mv "$work/keys-now" "$keys"
  return $code
}
if after_expiry -Sy >"$work/pacman.log" 2>&1; then
  failed "on $later, past the first expiry, pacman took the repository with the keyring first populated"
else
  echo "on $later, past the first expiry: pacman refuses the repository with the keyring first populated ($(grep -m1 -i 'error' "$work/pacman.log" | cut -c1-70))"
fi
if in_root -Syu >"$work/pacman.log" 2>&1 && [ "$(in_root -Q tessera-keyring)" != "$first_package" ] && populate &&
  after_expiry -Sy >>"$work/pacman.log" 2>&1; then
  echo "pacman -Syu brings $(in_root -Q tessera-keyring); on $later pacman takes the repository"
else
  failed "pacman -Syu did not bring a keyring that holds past the first expiry: $(tail -n 5 "$work/pacman.log" "$work/keys.log")"
fi

# The next release added: pacman -Syu brings it.
a_second_on "$work/served/repo"
release/tessera-release pacman --sign release@invalid --key "$work/key.gpg" "$work/served/repo" "$work/second" >/dev/null 2>"$work/make.log" ||
  die "tessera-release pacman failed to add the second release: $(cat "$work/make.log")"
[ -f "$work/served/repo/$arch/$package" ] || failed "the repository lost $package when $next was added"
if in_root -Syu >"$work/pacman.log" 2>&1 && [ "$(in_root -Q tessera)" = "tessera $next-1" ]; then
  echo "pacman -Syu brings $next"
else
  failed "pacman -Syu did not bring $next: $(tail -5 "$work/pacman.log")"
fi
# Refused by the script, and left as it was: a repository whose newest
# package was signed again, by the same key (a published file keeps its
# bytes), one holding a package under another version's name, one under
# another architecture's in this one's folder, and a package or the
# database without its signature.
newest=tessera-$next-1-$arch.pkg.tar.zst
other=$(awk -v arch="$arch" '!/^#/ && $3 == "pacman" { sub(/.*-1-/, "", $4); sub(/\.pkg\.tar\.zst$/, "", $4)
  if ($4 != arch) { print $4; exit } }' packaging/artifacts.txt)
for case in "resigned;is not the signature its tessera.db lists" "misnamed;another package than its name says" \
  "another-architecture;$arch/tessera-$version-1-$other.pkg.tar.zst is not a name of tessera's $arch packages" \
  "package-unsigned;$arch/$package.sig is absent, not a plain file; not read" \
  "database-unsigned;$arch/tessera.db.sig is absent, not a plain file; not read"; do
  IFS=';' read -r folder words <<<"$case"
  rm -rf "${work:?}/$folder" && cp -a "$work/served/repo" "$work/$folder"
  case $folder in
    resigned) gpg --batch --yes -u release@invalid --detach-sign -o "$work/$folder/$arch/$newest.sig" \
      "$work/$folder/$arch/$newest" 2>/dev/null ;;
    misnamed) mv "$work/$folder/$arch/$package" "$work/$folder/$arch/tessera-9.0.0.0-1-$arch.pkg.tar.zst" &&
      mv "$work/$folder/$arch/$package.sig" "$work/$folder/$arch/tessera-9.0.0.0-1-$arch.pkg.tar.zst.sig" ;;
    another-architecture) cp "$work/$folder/$arch/$package" "$work/$folder/$arch/tessera-$version-1-$other.pkg.tar.zst" ;;
    package-unsigned) rm "$work/$folder/$arch/$package.sig" ;;
    database-unsigned) rm "$work/$folder/$arch/tessera.db.sig" ;;
  esac
  before=$(cd "$work/$folder" && find . -type f -exec sha256sum {} + | sort)
  if release/tessera-release pacman --sign release@invalid --key "$work/key.gpg" "$work/$folder" "$work/second" >/dev/null 2>"$work/make.log"; then
    failed "tessera-release pacman took a repository $folder"
  elif grep -qF -- "$words" "$work/make.log" && [ "$(cd "$work/$folder" && find . -type f -exec sha256sum {} + | sort)" = "$before" ]; then
    echo "a repository $folder: refused by tessera-release pacman ($(cut -c1-80 "$work/make.log")...), kept as it was"
  else
    failed "a repository $folder: not refused for \"$words\", or changed: $(cat "$work/make.log")"
  fi
done

files=$(in_root -Qlq tessera | grep -v '/$' | sed "s|^$root||")
[ -n "$files" ] || failed "pacman -Qlq lists no file of tessera"
in_root -R tessera >"$work/pacman.log" 2>&1 || failed "pacman -R failed: $(tail -3 "$work/pacman.log")"
left=$(while read -r file; do [ ! -e "$root$file" ] || echo "$file"; done <<<"$files")
[ -z "$left" ] && echo "pacman -R leaves none of its $(wc -l <<<"$files") files" || failed "pacman -R left: $left"

# Tampered copies, which pacman must refuse: the database changed after
# signing; the database signed by the other key; a package whose
# signature in a database the key signed is the other key's.
tamper() {  # FOLDER: a copy of the repository to change
  cp -a "$work/served/repo" "$work/served/$1"
  cd "$work/served/$1/$arch"
}
(tamper changed && printf 'x' >>tessera.db)
(tamper other-db && gpg --batch --yes --local-user other@invalid --detach-sign -o tessera.db.sig tessera.db 2>/dev/null)
(tamper other-package && gpg --batch --yes --local-user other@invalid --detach-sign -o "$newest.sig" "$newest" 2>/dev/null &&
  rm tessera.db tessera.db.sig tessera.files tessera.files.sig && repo-add --quiet tessera.db.tar.gz ./*.pkg.tar.zst >/dev/null 2>&1 &&
  cp --remove-destination tessera.db.tar.gz tessera.db && rm -f tessera.db.tar.gz* tessera.files.tar.gz* &&
  gpg --batch --yes --local-user "$key!" --detach-sign -o tessera.db.sig tessera.db 2>/dev/null) ||
  die "the repository with another key's package signature could not be made"
for case in "changed;invalid or corrupted database|signature .* is invalid;tessera.db changed after signing" \
  "other-db;unknown trust|invalid or corrupted database;tessera.db signed by another key" \
  "other-package;unknown trust|invalid or corrupted package;a package signed by another key"; do
  IFS=';' read -r folder words what <<<"$case"
  use "$folder"
  rm -rf "$root/var/cache/pacman/pkg"/*
  if in_root -Sy tessera >"$work/pacman.log" 2>&1; then
    failed "pacman took a repository with $what"
  elif grep -qE "$words" "$work/pacman.log"; then
    echo "a repository with $what: refused by pacman ($(grep -m1 -E "$words" "$work/pacman.log" | cut -c1-90))"
  else
    failed "pacman refused a repository with $what, but not for its signature: $(grep -m3 'error' "$work/pacman.log")"
  fi
done
exit $status
