#!/usr/bin/env bash
# The RPMs and their dnf repository as a Fedora or RHEL user meets them.
# The release's RPMs are built twice, the second time from a path with a
# space in it, and compared; rpmlint has nothing to say of them. The
# fixture's two releases (tests/release/fixture.sh), of this version and
# the next, signed by its throw-away key, are read; tessera-release rpm makes the repository of
# the first, twice into two folders, which must be identical. It is
# served on 127.0.0.1 to dnf, which installs tessera into an empty root
# (--installroot), with tessera-release (the .repo and its key), whose
# only other package is a stand-in for the C
# library that provides no symbol version after glibc 2.28, RHEL 8's;
# tessera runs from there. Then the second release is added and dnf
# upgrade brings it. A signing subkey added to the key refreshes the
# keyring, every RPM published keeps its bytes, and dnf still takes the
# repository; once the subkey signs, dnf takes its RPMs after README's
# step (the imported key removed, then imported again). dnf runs
# with skip_if_unavailable=True, as some hosts have it, so that a refusal
# fails an upgrade only through tessera.repo's own setting.
# tessera-release rpm must refuse a repository holding a
# signed RPM under another version's name, an RPM of no name of
# tessera's, the release's RPM unsigned or another RPM of its name, and a
# release whose RPM gives an FTP address, and leave the repository as it
# was. A
# repository whose repomd.xml changed after signing,
# one signed by another key, and an RPM signed by another key must be
# refused by dnf. README's route writes tessera-release's .repo from its
# own text, never a served one; its .repo address is the repository's.
#   tests/release/check_rpm_repo.sh
# Exit status: 0 every check passed, 1 one failed.
set -euo pipefail
# shellcheck source=tests/release/check_prologue.sh
. "$(dirname "$(readlink -f "$0")")/check_prologue.sh" "$@"
export LC_ALL=C
cd "$(dirname "$(readlink -f "$0")")/../.."
repository=$PWD
me=check_rpm_repo.sh
# shellcheck source=tests/release/repository_fixture.sh
. tests/release/repository_fixture.sh
needs_root "for dnf --installroot"
missing=$(release/tessera-release requirements rpm openpgp test) || true
[ -z "$missing" ] || die "$missing"
make_releases
rpm=tessera-$version-1.x86_64.rpm

# The first release's RPMs again, from a build folder whose path has a
# space, as a user's build folder may.
spaced="$work/a folder with spaces/build"
git -C "$work/clone" checkout --quiet HEAD~1
(cmake --preset release -S "$work/clone" -B "$spaced" && cmake --build "$spaced" --target rpm_packages) \
  >"$work/spaced.log" 2>&1 || die "the RPMs did not build in \"$spaced\": $(tail -3 "$work/spaced.log")"
git -C "$work/clone" checkout --quiet -
for name in "$rpm" "tessera-$version-1.src.rpm"; do
  if cmp -s "$work/first/$name" "$spaced/packages/$name"; then
    echo "$name: the same bytes from a build folder with a space in its path"
  else
    failed "$name differs when built in another folder"
  fi
done
if rpmlint -c packaging/rpmlint.toml "$work/first"/*.rpm >"$work/rpmlint.log" 2>&1; then
  echo "rpmlint: $(tail -1 "$work/rpmlint.log")"
else
  failed "rpmlint: $(grep -E ': [EW]: ' "$work/rpmlint.log")"
fi
# shellcheck disable=SC2143  # the whole list read, then judged
[ -z "$(rpm -qp --requires "$work/first/$rpm" | grep -v '^rpmlib(' | grep -vx 'rtld(GNU_HASH)')" ] ||
  failed "$rpm requires more than the loader: $(rpm -qp --requires "$work/first/$rpm" | paste -sd' ')"

# The repository of the first release, twice: the same bytes.
release/tessera-release rpm --sign release@invalid --key "$work/key.gpg" "$work/served/repo" "$work/first" >/dev/null 2>"$work/make.log" ||
  die "tessera-release rpm failed: $(cat "$work/make.log")"
(cd "$work" && "$repository/release/tessera-release" rpm --sign release@invalid --key "$work/key.gpg" again first >/dev/null 2>&1) ||
  die "tessera-release rpm failed from another folder with relative names"
diff -r "$work/served/repo" "$work/again" >/dev/null && echo "the same release gives the same repository, byte for byte" ||
  failed "two runs over the same release differ: $(diff -rq "$work/served/repo" "$work/again" | head -3)"
address=$(sed -n 's/^baseurl=//p' "$work/served/repo/tessera.repo")
grep -qF "$address" README.md || failed "README.md does not give the repository's address, $address"

# The stand-in for the C library: the provides of this machine's, as rpm
# reads them, but no symbol version after 2.28; in a repository of its
# own, unsigned, as a distribution's would be to the test.
cap=2.28
libc=$(ldconfig -p | awk '$1 == "libc.so.6" && /x86-64/ && !found { print $NF; found = 1 }')
mkdir -p "$work/glibc/SPECS" "$work/served/glibc"
{
  echo "Name: glibc"
  echo "Version: $cap"
  echo "Release: 0"
  echo "Summary: the C library's provides up to $cap, for the test"
  echo "License: none"
  echo "rtld(GNU_HASH)" "$(echo "$libc" | /usr/lib/rpm/elfdeps --provides)" | tr ' ' '\n' | while read -r provide; do
    version=$(sed -n 's/.*(GLIBC_\([0-9.]*\)).*/\1/p' <<<"$provide")
    [ -z "$version" ] || [ "$(printf '%s\n' "$version" "$cap" | sort -V | tail -1)" = "$cap" ] || continue
    echo "Provides: $provide"
  done
  printf '%%description\nThe test'"'"'s stand-in.\n%%files\n'
} >"$work/glibc/SPECS/glibc.spec"
rpmbuild --quiet -bb --target x86_64 --define "_topdir $work/glibc" "$work/glibc/SPECS/glibc.spec" >"$work/glibc.log" 2>&1 ||
  die "the C library's stand-in did not build: $(tail -3 "$work/glibc.log")"
cp "$work"/glibc/RPMS/*/*.rpm "$work/served/glibc/"
createrepo_c --quiet "$work/served/glibc" >/dev/null

serve "$work/served"
# dnf CASE REPOSITORY ARGS...: dnf on a root of its own for CASE, its only
# sources the stand-in and REPOSITORY as tessera.repo gives it but for the
# address; dnf's own setting skips a repository it cannot take, as some
# hosts' dnf.conf does, so that only tessera.repo's makes a refusal fail.
dnf_in() {
  local root=$work/roots/$1 folder=$2
  shift 2
  mkdir -p "$root/etc/yum.repos.d" "$work/repos.d/$folder"
  sed "s|$address|http://127.0.0.1:$port/$folder|" "$work/served/repo/tessera.repo" >"$work/repos.d/$folder/tessera.repo"
  printf '[glibc]\nname=glibc\nbaseurl=http://127.0.0.1:%s/glibc\ngpgcheck=0\n' "$port" >"$work/repos.d/$folder/glibc.repo"
  dnf -y --installroot="$root" --releasever=1 --setopt=reposdir="$work/repos.d/$folder" \
    --setopt=cachedir="$work/cache/$1" --setopt=install_weak_deps=False --setopt=skip_if_unavailable=True \
    --disableplugin='*' "$@"
}
if dnf_in user repo install tessera-release tessera >"$work/dnf.log" 2>&1 &&
  [ "$("$work/roots/user/usr/bin/tessera" 3 | grep -cE '^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$')" = 3 ]; then
  cmp -s "$work/roots/user/etc/pki/rpm-gpg/RPM-GPG-KEY-tessera" "$work/served/repo/RPM-GPG-KEY-tessera" &&
    grep -qx "gpgkey=file:///etc/pki/rpm-gpg/RPM-GPG-KEY-tessera" "$work/roots/user/etc/yum.repos.d/tessera.repo" ||
    failed "tessera-release does not install the key and the .repo that names it"
  if [ "$(readme_route /etc/yum.repos.d/tessera.repo)" = "$(cat "$work/roots/user/etc/yum.repos.d/tessera.repo")" ]; then
    echo "README.md's route writes the .repo from its own text, the one tessera-release holds"
  else
    failed "README.md's route does not write tessera-release's .repo from its own text: $(readme_route /etc/yum.repos.d/tessera.repo)"
  fi
  echo "dnf install tessera-release tessera on a glibc $cap root: $(rpm --root "$work/roots/user" -q tessera), runs"
else
  failed "dnf install tessera failed: $(tail -5 "$work/dnf.log")"
fi

a_second_on "$work/served/repo"
release/tessera-release rpm --sign release@invalid --key "$work/key.gpg" "$work/served/repo" "$work/second" >/dev/null 2>"$work/make.log" ||
  die "tessera-release rpm failed to add the second release: $(cat "$work/make.log")"
[ -f "$work/served/repo/$rpm" ] || failed "the repository lost $rpm when $next was added"
if dnf_in user repo upgrade --refresh >"$work/dnf.log" 2>&1 &&
  [ "$(rpm --root "$work/roots/user" -q --qf '%{VERSION}' tessera)" = "$next" ]; then
  echo "dnf upgrade brings $next"
else
  failed "dnf upgrade did not bring $next: $(tail -5 "$work/dnf.log")"
fi

# A signing subkey added after the first publication: published again
# without --new-keyring, the keyring refreshed and said, every RPM
# already published keeps its bytes, and dnf still takes the repository,
# signed by the part users hold.
grep -qx 'skip_if_unavailable=False' "$work/served/repo/tessera.repo" || failed "tessera.repo does not set skip_if_unavailable=False"
gpg --batch --passphrase '' --quick-add-key "$key" ed25519 sign 1y 2>/dev/null
gpg --batch --export release@invalid >"$work/key.gpg"
published=$(cd "$work/served/repo" && sha256sum -- tessera-[0-9]*.rpm)
a_second_on "$work/served/repo"
if ! release/tessera-release rpm --sign release@invalid --key "$work/key.gpg" "$work/served/repo" "$work/first" "$work/second" \
  >/dev/null 2>"$work/make.log" || ! grep -q "RPM-GPG-KEY-tessera refreshed: subkey [0-9A-F]* added" "$work/make.log"; then
  failed "a new signing subkey: not published with the keyring refreshed: $(cat "$work/make.log")"
elif [ "$(cd "$work/served/repo" && sha256sum -- tessera-[0-9]*.rpm)" != "$published" ]; then
  failed "the RPMs published changed their bytes under the new subkey: $(cd "$work/served/repo" && sha256sum -- tessera-[0-9]*.rpm)"
elif ! dnf_in user repo upgrade --refresh >"$work/dnf.log" 2>&1; then
  failed "dnf refused the repository once the keyring was refreshed: $(tail -3 "$work/dnf.log")"
elif ! cmp -s "$work/roots/user/etc/pki/rpm-gpg/RPM-GPG-KEY-tessera" "$work/served/repo/RPM-GPG-KEY-tessera"; then
  failed "dnf upgrade did not bring the refreshed key in tessera-release: $(rpm --root "$work/roots/user" -q tessera-release)"
else
  echo "a new signing subkey: the keyring refreshed, the $(wc -l <<<"$published") RPMs published keep their SHA-256, dnf upgrade brings $(rpm --root "$work/roots/user" -q tessera-release)"
fi

# The part users' rpm holds no longer signs (the primary key's secret
# kept elsewhere): the subkey signs the RPMs of a repository published
# anew. rpm before 4.20 keeps a key as first imported, so dnf refuses
# them until the user removes the imported key, as README.md says; dnf
# then imports the key as the repository serves it, and reinstalls.
gpg --batch --yes --delete-secret-keys "$key!" 2>/dev/null
release/tessera-release rpm --sign release@invalid --key "$work/key.gpg" "$work/served/rotated" "$work/first" "$work/second" \
  >/dev/null 2>"$work/make.log" || die "tessera-release rpm failed with the subkey signing: $(cat "$work/make.log")"
if dnf_in user rotated reinstall tessera >"$work/dnf.log" 2>&1; then
  echo "RPMs signed by the new subkey: dnf takes them with the key as first imported (this rpm updates keys)"
elif grep -qE "didn't help|is not installed|GPG check FAILED" "$work/dnf.log"; then
  echo "RPMs signed by the new subkey: refused by dnf with the key as first imported ($(grep -m1 -E "didn't help|GPG check FAILED" "$work/dnf.log" | cut -c1-60))"
else
  failed "dnf reinstall from the repository signed by the new subkey: $(tail -3 "$work/dnf.log")"
fi
imported=$(rpm --root "$work/roots/user" -q gpg-pubkey)
if rpm --root "$work/roots/user" -e "$imported" >"$work/rpm.log" 2>&1 &&
  dnf_in user rotated reinstall tessera >"$work/dnf.log" 2>&1 &&
  [ "$(rpm --root "$work/roots/user" -q --qf '%{VERSION}' tessera)" = "$next" ]; then
  echo "README's step for a new subkey: rpm -e $imported, then dnf imports the key the repository serves and reinstalls $next"
else
  failed "README's step for a new subkey did not work: $(cat "$work/rpm.log"; tail -3 "$work/dnf.log")"
fi

# Refused by the script, and left as it was: a repository holding a
# signed RPM under another version's name, which dnf would list under the
# version it holds; one with a name of no RPM of tessera's; one holding
# the release's RPM unsigned, or another RPM of its name, signed; and a
# release whose RPM gives an address no .repo can name. The stand-ins of
# the release's RPM, of its name and version, are built here.
crafted() {  # URL: the stand-in's path
  local top=$work/crafted/${1//[^a-z]/}
  mkdir -p "$top/SPECS"
  printf 'Name: tessera\nVersion: %s\nRelease: 1\nSummary: a stand-in\nLicense: none\nURL: %s\n%%description\nA stand-in.\n%%files\n' \
    "$version" "$1" >"$top/SPECS/tessera.spec"
  rpmbuild --quiet -bb --target "$(rpm -qp --qf '%{ARCH}' "$work/first/$rpm")" --define "_topdir $top" \
    "$top/SPECS/tessera.spec" >"$top.log" 2>&1 || die "the stand-in RPM did not build: $(tail -3 "$top.log")"
  echo "$top/RPMS"/*/"$rpm"
}
stand_in=$(crafted https://example.org/stand-in)
rpmsign --addsign --define "_gpg_name release@invalid" --define "__gpg $(command -v gpg)" \
  --define "_gpg_sign_cmd_extra_args --batch" "$stand_in" >"$work/rpmsign.log" 2>&1 ||
  die "the stand-in RPM could not be signed: $(cat "$work/rpmsign.log")"
ftp_release=$work/ftp-release
mkdir "$ftp_release"
cp "$work/first/tessera-$version.buildinfo" "$ftp_release/"
cp "$(crafted ftp://example.org)" "$ftp_release/$rpm"
(cd "$ftp_release" && sha256sum "$rpm" >SHA256SUMS && gpg --batch -u release@invalid --armor --detach-sign SHA256SUMS)
emptied() { find . -mindepth 1 -delete; }
refused_by_script() {  # WHAT WORDS RELEASE CHANGE...: CHANGE run in a copy of the repository, then RELEASE added
  local what=$1 words=$2 given=$3 before
  shift 3
  rm -rf "$work/changed" && cp -a "$work/served/repo" "$work/changed"
  (cd "$work/changed" && "$@")
  before=$(cd "$work/changed" && find . -type f -exec sha256sum {} + | sort)
  if release/tessera-release rpm --sign release@invalid --key "$work/key.gpg" "$work/changed" "$given" >/dev/null 2>"$work/make.log"; then
    failed "tessera-release rpm took a repository with $what"
  elif [ "$(tail -1 "$work/make.log")" = "tessera-release: $words" ] &&
    [ "$(cd "$work/changed" && find . -type f -exec sha256sum {} + | sort)" = "$before" ]; then
    echo "a repository with $what: refused by tessera-release rpm ($words), kept as it was"
  else
    failed "tessera-release rpm did not refuse a repository with $what as \"$words\", or changed it: $(cat "$work/make.log")"
  fi
}
refused_by_script "an RPM under another version's name" \
  "$work/changed: tessera-9.0.0.0-1.x86_64.rpm holds $rpm, another package than its name says" "$work/second" \
  mv "$rpm" tessera-9.0.0.0-1.x86_64.rpm
refused_by_script "a name of no RPM of tessera's" "$work/changed: tessera-notes.rpm is not a name of tessera's RPMs" \
  "$work/second" cp "$rpm" tessera-notes.rpm
refused_by_script "the release's RPM unsigned" "$work/changed: $rpm does not carry a good signature by release@invalid" \
  "$work/second" cp --remove-destination "$work/first/$rpm" "$rpm"
refused_by_script "another RPM of the release's name, signed" \
  "$work/changed: $rpm is another package than the release's of that name" "$work/first" \
  cp --remove-destination "$stand_in" "$rpm"
refused_by_script "nothing yet, given an RPM of an FTP address" \
  "$rpm: its URL is ftp://example.org, not one a repository can take" "$ftp_release" emptied

# Tampered copies, which dnf must refuse.
tamper() {  # FOLDER: a copy of the repository to change
  cp -a "$work/served/repo" "$work/served/$1"
  cd "$work/served/$1"
}
(tamper changed-metadata && echo "<!-- changed -->" >>repodata/repomd.xml)
(tamper other-key && gpg --batch --yes --local-user other@invalid --armor --detach-sign \
  --output repodata/repomd.xml.asc repodata/repomd.xml 2>/dev/null)
# RPMs signed by the other key, in metadata that the release key signs.
(tamper other-rpm && rpmsign --delsign -- *.rpm >/dev/null &&
  rpmsign --addsign --define "_gpg_name other@invalid" --define "__gpg $(command -v gpg)" \
    --define "_gpg_sign_cmd_extra_args --batch" -- *.rpm >/dev/null 2>&1 &&
  createrepo_c --quiet --no-database --general-compress-type=gz . >/dev/null &&
  gpg --batch --yes --local-user release@invalid --armor --detach-sign --output repodata/repomd.xml.asc \
    repodata/repomd.xml 2>/dev/null) || die "the repository signed by another key could not be made"
for case in "changed-metadata;repomd.xml GPG signature verification error;repomd.xml changed after signing" \
  "other-key;repomd.xml GPG signature verification error;repomd.xml signed by another key" \
  "other-rpm;is not installed|GPG check FAILED;RPMs signed by another key"; do
  IFS=';' read -r folder words what <<<"$case"
  if dnf_in "$folder" "$folder" install tessera >"$work/dnf.log" 2>&1; then
    failed "dnf took a repository with $what"
  elif grep -qE "$words" "$work/dnf.log"; then
    echo "a repository with $what: refused by dnf ($(grep -m1 -E "$words" "$work/dnf.log" | cut -c1-100))"
  else
    failed "dnf refused a repository with $what, but not for its signature: $(grep -m3 -E '^Error|rror:' "$work/dnf.log")"
  fi
done
# A refusal during an upgrade fails dnf, whatever dnf's own setting.
if dnf_in user other-key upgrade --refresh >"$work/dnf.log" 2>&1; then
  failed "dnf upgrade from a repository signed by another key ended with status 0: $(tail -3 "$work/dnf.log")"
else
  echo "dnf upgrade from a repository signed by another key fails ($(grep -m1 'GPG signature' "$work/dnf.log" | cut -c1-80))"
fi
exit $status
