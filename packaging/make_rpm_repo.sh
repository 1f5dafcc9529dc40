#!/usr/bin/env bash
# Makes the dnf repository of one or more releases: a static tree that any
# web server can serve, and that dnf checks against the release key.
#
#   packaging/make_rpm_repo.sh --sign KEYID [--] OUT RELEASE_DIR...
#
#   tessera-<version>-1.<arch>.rpm     every version's RPMs, signed with KEYID
#   repodata/                          createrepo_c's metadata, repomd.xml.asc
#                                      its signature
#   RPM-GPG-KEY-tessera                the public key, armoured
#   tessera.repo                       the file users put in /etc/yum.repos.d
#
# Each RELEASE_DIR is a folder made by release.sh: its RPMs are taken by
# the names and hashes its SHA256SUMS gives, which its SHA256SUMS.asc, if
# any, must sign with KEYID, and signed here at that release's time, so
# that a release's signed RPM is always the same bytes. OUT, taken from
# the caller's folder, must be new, empty, or a repository this script
# made, whose RPMs are kept (they must carry KEYID's good signature) and
# listed again beside the new ones. The new tree is written beside OUT
# and renamed into its place, so that after a failure OUT is as it was.
# The metadata's times are the newest release's, so that the same
# releases give the same bytes. The address is the packages' homepage with
# /rpm after it.
# Exit status: 0 made; 1 refused or failed, saying why; 2 a usage error.
set -euo pipefail
export LC_ALL=C
me=make_rpm_repo.sh use=rpm
packages='^tessera-[A-Za-z0-9.+~]+-[0-9]+\.(x86_64|aarch64)\.rpm$'
tree='^(repodata|repodata/[0-9a-f]+-(primary|filelists|other)\.xml\.gz|repodata/repomd\.xml(\.asc)?|RPM-GPG-KEY-tessera|tessera\.repo|tessera-[^/]+\.rpm)$'
ours_file=tessera.repo ours_line='[tessera]'
# shellcheck source=packaging/repository.sh
. "$(dirname "$(readlink -f "$0")")/repository.sh"
repository_arguments "$@"
# The RPMs published sit at the top, beside the metadata.
published=()
if [ -d "$out" ]; then
  for entry in "$out"/*.rpm; do
    [ ! -e "$entry" ] || published+=("${entry##*/}")
  done
fi
repository_start
# The published repository's time, which a new one never goes back on.
published_epoch=0
if [ -f "$out/repodata/repomd.xml" ]; then
  by_the_key "$out/repodata/repomd.xml.asc" "$out/repodata/repomd.xml" ||
    fail "$out: its repomd.xml.asc is not a good signature by $key"
  published_epoch=$(sed -n 's|.*<revision>\([0-9]*\)</revision>.*|\1|p' "$out/repodata/repomd.xml" | head -1)
fi
take_releases "${published_epoch:-0}"

# rpm's own keyring, of the one key, to check the RPMs already published.
gpg --batch --armor --export "$fingerprint" >"$work/RPM-GPG-KEY-tessera"
rpmkeys --dbpath "$work/rpmdb" --import "$work/RPM-GPG-KEY-tessera" ||
  fail "rpmkeys cannot import the key $key"
for name in "${published[@]}"; do
  if [ -n "${epoch_of[$name]:-}" ]; then
    continue  # signed again below, from its release
  fi
  rpmkeys --dbpath "$work/rpmdb" --checksig -- "$out/$name" 2>/dev/null | grep -q ': digests signatures OK$' ||
    fail "$out: $name does not carry a good signature by $key"
  # dnf goes by what an RPM holds, the repository's users by its name.
  holds=$(rpm -qp --qf '%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm' -- "$out/$name" 2>/dev/null)
  [ "$holds" = "$name" ] || fail "$out: $name holds $holds, another package than its name says"
  take_published "$name" "$(sha256sum <"$out/$name" | cut -d' ' -f1)"
done

stage
homepage=
for name in $(ls "$work/pool" | sort -V); do
  cp -- "$work/pool/$name" "$staging/$name"
  [ -n "${epoch_of[$name]:-}" ] || continue
  # The address from the releases given, never from a kept package.
  homepage=$(rpm -qp --qf '%{URL}' -- "$staging/$name" 2>/dev/null)
  # Signed at its own release's time, whatever else the repository holds.
  rpmsign --addsign --define "_gpg_name $fingerprint" --define "__gpg $(command -v gpg)" \
    --define "_gpg_sign_cmd_extra_args --batch --faked-system-time $(signing_time "${epoch_of[$name]}" "$name")" \
    -- "$staging/$name" >/dev/null 2>"$work/rpmsign.log" ||
    fail "rpmsign could not sign $name with $key: $(tail -1 "$work/rpmsign.log")"
done
# createrepo_c records each RPM's time; every one is the newest release's.
touch -d "@$epoch" -- "$staging"/*.rpm
createrepo_c --quiet --revision "$epoch" --set-timestamp-to-revision --no-database \
  --general-compress-type=gz "$staging" >"$work/createrepo.log" 2>&1 ||
  fail "createrepo_c failed: $(tail -1 "$work/createrepo.log")"
sign "$epoch" "$staging/repodata/repomd.xml" "$staging/repodata/repomd.xml.asc" --armor --detach-sign
# A changed repository must look changed to web servers and dnf.
touch -- "$staging"/repodata/*
cp -- "$work/RPM-GPG-KEY-tessera" "$staging/RPM-GPG-KEY-tessera"
address=${homepage%/}/rpm
cat >"$staging/tessera.repo" <<EOF
[tessera]
name=tessera
baseurl=$address
enabled=1
gpgcheck=1
repo_gpgcheck=1
gpgkey=$address/RPM-GPG-KEY-tessera
EOF
publish
echo "$me: $(ls "$out" | grep -c '\.rpm$') RPMs of ${#releases[@]} release(s) in $out, signed by $fingerprint, for $address"
