#!/usr/bin/env bash
# What the publishing commands take and refuse where that needs the
# fixture's signed release (tests/release/fixture.sh) and its packages,
# or root; what they refuse before any packaging tool runs (a signature
# missing, no plain file, empty or another key's, OUT in a release, a key
# not in KEYS, a package of another version, an older release for the
# bucket, a signature made after its subkey expired) is the table of
# tests/release/test_publishing.py, run in process. A release signed by
# a subkey that has expired since (made with gpg --faked-system-time) is
# taken by apt, rpm, pacman, scoop and verify, each naming the expiry;
# one signed after its subkey expired is refused by verify, under a time
# limit, with that reason and nothing left. apt and rpm make and update a
# repository in a folder whose name rpm and the shell would take as a
# pattern. The key's public part changed (its expiry moved and a subkey
# added, its primary's secret removed, a part users lack, another key):
# apt, rpm and pacman refresh the keyring and say so, sign with the part
# the published keyring holds, and need --new-keyring, said in one line,
# where users must fetch it again. apt --expires says until when; verify
# without --key checks the signature against KEYS and names it. As root:
# a repository or bucket of another user is refused before anything is
# written, and a full disk is said in one line naming OUT, which is left
# as it was.
#   tests/release/check_publishing.sh
# Exit status: 0 every check passed, 1 one failed.
set -euo pipefail
# shellcheck source=tests/release/check_prologue.sh
. "$(dirname "$(readlink -f "$0")")/check_prologue.sh" "$@"
export LC_ALL=C
cd "$(dirname "$(readlink -f "$0")")/../.."
me=check_publishing.sh
work=$(mktemp -d)
chmod 755 "$work"
mounted=
cleanup() {
  [ -z "$mounted" ] || umount "$mounted" 2>/dev/null || true
  [ ! -d "$work/fixture-gnupg" ] || gpgconf --homedir "$work/fixture-gnupg" --kill all 2>/dev/null || true
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
status=0
failed() {
  echo "FAILED: $*" >&2
  status=1
}
missing=$(release/tessera-release requirements apt rpm pacman openpgp) || true
[ -z "$missing" ] || { echo "FAILED: $me: $missing" >&2 && exit 1; }
# shellcheck source=tests/release/fixture.sh
. tests/release/fixture.sh
fixture_in "$work" || { echo "FAILED: $me: the fixture's releases could not be made" >&2 && exit 1; }
# The publishing commands of this checkout; verify from the fixture's
# clone, whose commit the release is.
tool=$PWD/release/tessera-release clone_tool=$fixture/clone/release/tessera-release
gpg --batch --export release@invalid >"$work/key.gpg"
# aged: a key whose subkey "old" signed in June 2020 and expired at the
# end of that year; "late" signed in September 2020, after the expiry
# its later binding gives it (August); "now" is its valid signing subkey.
made() { gpg --batch --with-colons --list-keys aged@invalid | awk -F: '$1 == "fpr" { f = $10 } END { print f }'; }
at() { gpg --batch --passphrase '' --faked-system-time "$@" 2>>"$work/gpg.log"; }
at 20200101T000000 --quick-gen-key "aged <aged@invalid>" ed25519 cert never
aged=$(gpg --batch --with-colons --list-keys aged@invalid | awk -F: '$1 == "fpr" && !found { print $10; found = 1 }')
at 20200101T000000 --quick-add-key "$aged" ed25519 sign 2021-01-01 && old=$(made)
at 20200101T000000 --quick-add-key "$aged" ed25519 sign never && late=$(made)
at 20200201T000000 --quick-add-key "$aged" ed25519 sign never
gpg --batch --export aged@invalid >"$work/aged.gpg"
for copy in old:"$old":20200601T000000 late:"$late":20200901T000000; do
  IFS=: read -r name part time <<<"$copy"
  cp -a "$fixture/current" "$work/$name"
  at "$time" --yes --local-user "$part!" --armor --detach-sign --output "$work/$name/SHA256SUMS.asc" "$work/$name/SHA256SUMS"
done
at 20200801T000000 --quick-set-expire "$aged" 2020-08-15 "$late"
gpg --batch --export aged@invalid >"$work/aged.gpg"
# verify with that key, from a clone without the release key's signed
# tag, which that key would not have signed.
git -c advice.detachedHead=false clone --quiet --no-local "$fixture/clone" "$work/untagged"
git -C "$work/untagged" checkout --quiet --detach "$commit"
git -C "$work/untagged" tag -l | xargs -r git -C "$work/untagged" tag -d >/dev/null
untagged=$work/untagged/release/tessera-release

# Signed after its subkey expired: verify says NOT verified, and why,
# and leaves nothing in its TMPDIR.
late_tmp=$work/late-tmp
mkdir "$late_tmp"
code=0
TMPDIR=$late_tmp timeout 60 "$untagged" verify --key "$work/aged.gpg" --rebuilt "$fixture/twin" "$work/late" \
  >"$work/late.log" 2>"$work/late.err" </dev/null || code=$?
expired="made on 2020-09-01, after its signing subkey expired on 2020-08-15"
if [ $code = 1 ] && grep -qE -- "$expired" "$work/late.log" &&
  [ "$(tail -n 1 "$work/late.log")" = "NOT verified: SHA256SUMS.asc" ] && [ -z "$(ls -A "$late_tmp")" ]; then
  echo "verify, signed after its subkey expired: NOT verified ($expired), nothing left"
else
  failed "verify, signed after its subkey expired: status $code; left: $(ls -A "$late_tmp"); $(cat "$work/late.log" "$work/late.err")"
fi

# Signed by a subkey that has expired since: taken, the expiry named.
note="signed by $aged \\(its signing subkey expired on 2021-01-01, after the signature\\)"
for use in apt rpm pacman scoop verify; do
  case $use in
    scoop) command=("$tool" scoop --key "$work/aged.gpg" "$work/taken-$use" "$work/old") ;;
    verify) command=("$untagged" verify --key "$work/aged.gpg" --rebuilt "$fixture/twin" "$work/old") ;;
    *) command=("$tool" "$use" --sign aged@invalid --key "$work/aged.gpg" "$work/taken-$use" "$work/old") ;;
  esac
  if timeout 120 "${command[@]}" >"$work/taken.log" 2>&1 </dev/null && grep -qE "$note" "$work/taken.log"; then
    echo "$use, signed by a subkey that expired after the signature: taken, $(grep -oE "$note" "$work/taken.log" | head -1)"
  else
    failed "$use, signed by a subkey that expired after the signature: $(tail -3 "$work/taken.log")"
  fi
done

# A repository in a folder whose name rpm and the shell would take as a
# pattern, made and then updated.
odd="$work/it's [a] {b} *"
if "$tool" rpm --sign release@invalid --key "$work/key.gpg" "$odd/rpm" "$fixture/current" >"$work/odd.log" 2>&1 &&
  "$tool" rpm --sign release@invalid --key "$work/key.gpg" "$odd/rpm" "$fixture/current" "$fixture/next" >>"$work/odd.log" 2>&1 &&
  "$tool" apt --sign release@invalid --key "$work/key.gpg" "$odd/apt" "$fixture/current" >>"$work/odd.log" 2>&1 &&
  "$tool" apt --sign release@invalid --key "$work/key.gpg" "$odd/apt" "$fixture/current" "$fixture/next" >>"$work/odd.log" 2>&1; then
  echo "apt and rpm in a folder named $(printf %q "${odd##*/}"): made, then updated"
else
  failed "apt and rpm in a folder named $(printf %q "${odd##*/}"): $(tail -n 2 "$work/odd.log")"
fi

# The release key's public part changed after a first publication, in a
# GnuPG home of its own: its expiry moved and a signing subkey added.
# apt, rpm and pacman publish the key's keyring anew and say what changed,
# still signing with the part the published keyring holds; the keyring
# of another key is refused in one line without --new-keyring, and taken
# with it, said in one line. The publishing table's keys are not changed.
changing=$work/changing-gnupg
cp -a "$GNUPGHOME" "$changing"
as_changed() { GNUPGHOME=$changing "$@"; }
keyring_of() {  # USE: its published keyring's name, and the export options it is made with
  case $1 in
    apt) echo "tessera-archive-keyring.gpg" ;;
    rpm) echo "RPM-GPG-KEY-tessera --armor" ;;
    pacman) echo "tessera-keyring.gpg" ;;
  esac
}
signed_part() {  # USE REPOSITORY: the part whose good signature its index is, by its own published keyring
  local home name
  home=$(mktemp -d "$work/verify.XXXXXX")
  read -r name _ <<<"$(keyring_of "$1")"
  gpg --homedir "$home" --batch --import "$2/$name" 2>/dev/null
  case $1 in
    apt) set -- "$2/dists/stable/InRelease" ;;
    rpm) set -- "$2/repodata/repomd.xml.asc" "$2/repodata/repomd.xml" ;;
    pacman) set -- "$2/x86_64/tessera.db.sig" "$2/x86_64/tessera.db" ;;
  esac
  gpg --homedir "$home" --batch --status-fd 1 --verify "$@" 2>/dev/null | awk '$2 == "VALIDSIG" { print $3 }'
  rm -rf "$home"
}
for use in apt rpm pacman; do
  "$tool" "$use" --sign release@invalid --key "$work/key.gpg" "$work/changing-$use" "$fixture/current" >/dev/null 2>&1 ||
    failed "$use: the repository whose key changes could not be made"
done
as_changed gpg --batch --quick-set-expire "$key" 3y 2>/dev/null
as_changed gpg --batch --passphrase '' --quick-add-key "$key" ed25519 sign 2y 2>/dev/null
subkey=$(as_changed gpg --batch --with-colons --list-keys "$key" | awk -F: '$1 == "fpr" { f = $10 } END { print f }')
moved=$(as_changed gpg --batch --with-colons --list-keys "$key" | awk -F: '$1 == "pub" { print strftime("%Y-%m-%d", $7, 1) }')
as_changed gpg --batch --export "$key" >"$work/changed.gpg"
gpg --batch --export "$key" "$other_key" >"$work/both.gpg"
for use in apt rpm pacman; do
  repo=$work/changing-$use
  read -r name options <<<"$(keyring_of "$use")"
  code=0
  as_changed "$tool" "$use" --sign release@invalid --key "$work/changed.gpg" "$repo" "$fixture/current" "$fixture/next" \
    >/dev/null 2>"$work/changing.log" || code=$?
  said=$(cat "$work/changing.log")
  # shellcheck disable=SC2086 # the options are words
  if [ $code != 0 ]; then
    failed "$use, the key's expiry moved and a subkey added: status $code: $said"
  elif ! as_changed gpg --batch --export $options "$key" | cmp -s - "$repo/$name"; then
    failed "$use, the key's expiry moved and a subkey added: $name is not the key's keyring now"
  elif [[ $said != *"refreshed: the key's expiry moved from never to $moved; subkey $subkey added"* ]] ||
    [[ $said != *"$key, which the published one holds, signs"* ]]; then
    failed "$use, the key's expiry moved and a subkey added: not said as it is: $said"
  elif [ "$(signed_part "$use" "$repo")" != "$key" ]; then
    failed "$use, the key's expiry moved and a subkey added: not signed by the part users hold, but $(signed_part "$use" "$repo")"
  else
    echo "$use, the key's expiry moved and a subkey added: $name refreshed, said, signed still by the part users hold"
  fi
done
# The primary key's secret kept elsewhere, as a project's may be: the
# subkey the published keyring now holds signs. In a copy of that home,
# a subkey added first and the other's secret removed too: the part that
# signs is one users lack, which needs --new-keyring.
lacking=$work/lacking-gnupg
cp -a "$changing" "$lacking"
GNUPGHOME=$lacking gpg --batch --passphrase '' --quick-add-key "$key" ed25519 sign 2y 2>/dev/null
lacked=$(GNUPGHOME=$lacking gpg --batch --with-colons --list-keys "$key" | awk -F: '$1 == "fpr" { f = $10 } END { print f }')
GNUPGHOME=$lacking gpg --batch --yes --delete-secret-keys "$key!" "$subkey!" 2>/dev/null
GNUPGHOME=$lacking gpg --batch --export "$key" >"$work/lacking.gpg"
as_changed gpg --batch --yes --delete-secret-keys "$key!" 2>/dev/null
for use in apt rpm pacman; do
  repo=$work/changing-$use
  if ! as_changed "$tool" "$use" --sign release@invalid --key "$work/changed.gpg" "$repo" "$fixture/current" >/dev/null \
    2>"$work/changing.log" || [ "$(signed_part "$use" "$repo")" != "$subkey" ]; then
    failed "$use, the primary key certifying only: not signed by the subkey users hold: $(cat "$work/changing.log")"
  else
    echo "$use, the primary key certifying only: signed by the subkey the published keyring holds"
  fi
done
for use in apt rpm pacman; do
  repo=$work/changing-$use
  read -r name _ <<<"$(keyring_of "$use")"
  before=$(cd "$repo" && find . -type f -exec sha256sum {} + | sort)
  code=0
  GNUPGHOME=$lacking "$tool" "$use" --sign release@invalid --key "$work/lacking.gpg" "$repo" "$fixture/current" >/dev/null \
    2>"$work/changing.log" || code=$?
  if [ $code != 1 ] || ! grep -q "signing part $lacked is not in the published $name" "$work/changing.log" ||
    [ "$(cd "$repo" && find . -type f -exec sha256sum {} + | sort)" != "$before" ]; then
    failed "$use, signing with a part users lack, without --new-keyring: status $code: $(cat "$work/changing.log")"
  elif ! GNUPGHOME=$lacking "$tool" "$use" --sign release@invalid --key "$work/lacking.gpg" --new-keyring "$repo" \
    "$fixture/current" >/dev/null 2>"$work/changing.log" || [ "$(signed_part "$use" "$repo")" != "$lacked" ] ||
    ! grep -q "users who hold that one must fetch it again" "$work/changing.log"; then
    failed "$use, signing with a part users lack, with --new-keyring: $(cat "$work/changing.log")"
  else
    echo "$use, signing with a part users lack: refused without --new-keyring, the repository kept; published with it, said"
  fi
done
for use in apt rpm pacman; do
  repo=$work/changing-$use
  code=0
  "$tool" "$use" --sign other@invalid --key "$work/both.gpg" "$repo" "$fixture/current" >/dev/null 2>"$work/changing.log" ||
    code=$?
  if [ $code != 1 ] || [ "$(grep -c . "$work/changing.log")" != 1 ] ||
    ! grep -q "holds the key $key, not $other_key, which signs now: give --new-keyring" "$work/changing.log"; then
    failed "$use, another key without --new-keyring: status $code: $(cat "$work/changing.log")"
  elif ! "$tool" "$use" --sign other@invalid --key "$work/both.gpg" --new-keyring "$repo" "$fixture/current" \
    >/dev/null 2>"$work/changing.log" || [ "$(grep -c . "$work/changing.log")" != 1 ] ||
    ! grep -q "holds the key $other_key now, instead of $key: users must fetch it again" "$work/changing.log" ||
    [ "$(signed_part "$use" "$repo")" != "$other_key" ]; then
    failed "$use, another key with --new-keyring: $(cat "$work/changing.log")"
  else
    echo "$use, another key: refused in one line without --new-keyring, published with it ($(cut -c1-60 "$work/changing.log")...)"
  fi
done
if "$tool" apt --sign release@invalid --key "$work/key.gpg" --expires 3 "$work/expiring" "$fixture/current" \
  >"$work/expiring.log" 2>&1 && grep -qE 'valid until [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$' "$work/expiring.log"; then
  echo "apt --expires: $(grep -oE 'valid until .*' "$work/expiring.log")"
else
  failed "apt --expires does not say until when in ISO form: $(cat "$work/expiring.log")"
fi

# verify without --key: against the keys of KEYS at the clone's HEAD.
if "$clone_tool" verify --rebuilt "$fixture/twin" "$fixture/current" >"$work/verify.log" 2>&1 &&
  tail -n 1 "$work/verify.log" | grep -qE "SHA256SUMS signed by $key, a key in KEYS at [0-9a-f]{12}\$"; then
  echo "verify without --key: $(tail -n 1 "$work/verify.log" | grep -oE 'SHA256SUMS signed .*')"
else
  failed "verify without --key on a signed release: $(tail -n 2 "$work/verify.log")"
fi

# As root: another user's repository, and a full disk.
if [ "$(id -u)" != 0 ] || ! command -v useradd >/dev/null; then
  echo "SKIPPED: another user's repository and a full disk (needs root and useradd)"
  exit $status
fi
id tessera-publisher >/dev/null 2>&1 || useradd --system tessera-publisher
for use in apt rpm pacman scoop; do
  case $use in
    scoop) command=("$tool" scoop --key "$work/key.gpg" "$work/theirs-$use" "$fixture/current") ;;
    *) command=("$tool" "$use" --sign release@invalid --key "$work/key.gpg" "$work/theirs-$use" "$fixture/current") ;;
  esac
  "${command[@]}" >/dev/null 2>&1
  chown -R tessera-publisher "$work/theirs-$use"
  before=$(cd "$work/theirs-$use" && find . -printf '%u %p\n' | sort && find . -type f -exec sha256sum {} + | sort)
  if "${command[@]}" >"$work/theirs.log" 2>&1; then
    failed "$use on another user's repository: taken, as root"
  elif [ "$(cd "$work/theirs-$use" && find . -printf '%u %p\n' | sort && find . -type f -exec sha256sum {} + | sort)" != "$before" ]; then
    failed "$use on another user's repository: refused, but it changed"
  else
    echo "$use on another user's repository, as root: refused ($(tail -n 1 "$work/theirs.log" | cut -c1-100)), kept as it was"
  fi
done
mounted=$work/full
mkdir "$mounted"
mount -t tmpfs -o size=256k tmpfs "$mounted"
for use in apt rpm pacman; do
  code=0
  "$tool" "$use" --sign release@invalid --key "$work/key.gpg" "$mounted/repo" "$fixture/current" >"$work/full.log" 2>&1 || code=$?
  if [ $code = 1 ] && [ "$(grep -c . "$work/full.log")" = 1 ] &&
    grep -q "no space left .*$mounted/repo\|$mounted/repo.*No space left" "$work/full.log" && [ -z "$(ls -A "$mounted")" ]; then
    echo "$use on a full disk: $(cat "$work/full.log"), nothing left"
  else
    failed "$use on a full disk: status $code: $(cat "$work/full.log"); left: $(ls -A "$mounted")"
  fi
done
exit $status
