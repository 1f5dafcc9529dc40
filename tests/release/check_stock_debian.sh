#!/usr/bin/env bash
# A stranger verifies the fixture's signed release (OpenPGP and
# Authenticode, tests/release/fixture.sh) with nothing but Debian's own
# packages: in a fresh minbase root of Debian 12 (bookworm, no backports:
# osslsigncode 2.5) and one of Debian 13 (trixie), side by side, made by
# tests/release/debian_root.sh. In each, as a newcomer would: the
# release program run without Python says so in one line, whose command
# is run; tessera-release requirements release openpgp authenticode
# names what a verifier lacks, and its printed steps are run as printed
# (apt answering yes); then it names nothing; then tessera-release verify
# --key rebuilds the release inside the root and must say "verified". A
# root of another Debian release than the fixture's builds the fixture's
# commit first, signed with its keys, and verifies that: its compilers
# make other bytes. Each root has the release's updates and security
# updates, as a stock installation does, and no backports.
# Each root's log is shown when it fails.
#   tests/release/check_stock_debian.sh
# Exit status: 0 both roots verified the release, 1 a step failed, 2 a
# usage error.
set -euo pipefail
# shellcheck source=tests/release/check_prologue.sh
. "$(dirname "$(readlink -f "$0")")/check_prologue.sh" "$@"
cd "$(dirname "$(readlink -f "$0")")/../.."
needs_root "for debootstrap, mounts and chroot"
for tool in debootstrap unshare chroot; do
  command -v "$tool" >/dev/null && continue
  [ "${CI:-}" = true ] && echo "FAILED: check_stock_debian.sh needs $tool" >&2 && exit 1
  echo "SKIPPED: check_stock_debian.sh needs $tool" && exit 0
done

work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT
chmod 755 "$work"
# shellcheck source=tests/release/fixture.sh
. tests/release/fixture.sh
fixture_in "$work"
gpg --batch --export "$key" >"$work/key.gpg"

# in_root ROOT COMMAND...: COMMAND as root inside ROOT, with a /proc and a
# /dev/shm of its own, in a mount namespace that takes them away after.
in_root() {
  local root=$1
  shift
  unshare --mount --pid --fork --propagation private -- bash -c \
    'mount -t proc proc "$0/proc" && mount -t tmpfs -o mode=1777 tmpfs "$0/dev/shm" &&
       exec chroot "$0" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
         DEBIAN_FRONTEND=noninteractive "$@"' "$root" "$@"
}

tool=/check/clone/release/tessera-release
# check_in SUITE: the whole story in a fresh root of SUITE; its steps on
# stdout, the first failure as its last line, status 1.
# follow NAME PATTERN ARGUMENT...: in check_in's root, tessera-release
# ARGUMENTs refuse with status 1 in one line that PATTERN matches, whose
# first group is the remedy; the remedy is then run there as printed.
follow() {
  local name=$1 pattern=$2 out status=0 steps
  shift 2
  out=$(in_root "$root" "$tool" "$@" 2>&1) || status=$?
  [[ $status = 1 && $out =~ $pattern ]] || fail "$name: tessera-release $* said (status $status): $out" || return 1
  steps=${BASH_REMATCH[1]}
  step "$name: $out"
  in_root "$root" sh -c "$steps" >"$work/$suite-$name.log" 2>&1 || fail "$steps: $(tail -3 "$work/$suite-$name.log")" ||
    return 1
  step "ran: $steps"
}

check_in() {
  local suite=$1 root=$work/$1 out status steps mirror release built_on here start=$SECONDS
  step() { echo "$suite: $* ($((SECONDS - start)) s)"; }
  fail() {
    echo "FAILED: $suite: $*"
    return 1
  }
  tests/release/debian_root.sh "$suite" "$root" || fail "no fresh root" || return 1
  step "a fresh root"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # A stock installation's sources: the release, its updates and its
  # security updates (the toolchain a release is built with has them),
  # never backports.
  mirror=$(awk '$1 == "deb" { print $2; exit }' "$root/etc/apt/sources.list")
  [ -n "$mirror" ] || fail "no mirror in the root's sources.list" || return 1
  printf '%s\n' "deb $mirror $suite-updates main" "deb ${mirror%/debian}/debian-security $suite-security main" \
    >"$root/etc/apt/sources.list.d/stock-updates.list"
  # The printed steps run as printed; apt alone is told to answer yes.
  echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90check-assume-yes"
  mkdir "$root/check"
  cp -a "$fixture/clone" "$root/check/clone"
  cp -a "$fixture/current" "$root/check/release"
  cp "$work/key.gpg" "$root/check/key.gpg"

  follow python '^tessera-release: needs Python 3\.11 or later, and finds no python3 \((.*)\)$' requirements ||
    return 1
  follow install '^missing: ([^;]+)$' requirements release openpgp authenticode || return 1
  status=0
  out=$(in_root "$root" "$tool" requirements release openpgp authenticode 2>&1) || status=$?
  [[ $status = 0 && -z $out ]] || fail "requirements after its steps said (status $status): $out" || return 1
  step "requirements names nothing more; osslsigncode $(in_root "$root" dpkg-query -W -f='${Version}' osslsigncode)"

  # Another Debian release builds other bytes (its compilers differ), so
  # there the fixture's commit is built first, signed with the fixture's
  # keys, as a releaser on it would.
  release=/check/release
  built_on=$(record_field "$fixture/current/tessera-$version.buildinfo" Build-Distribution)
  # shellcheck source=/dev/null  # the root's own, read once it exists
  here=$(. "$root/etc/os-release" && echo "$PRETTY_NAME")
  if [ "$built_on" != "$here" ]; then
    cp -a "$fixture/gnupg" "$root/check/gnupg"
    cp -a "$fixture/pki" "$root/check/pki"
    release=/check/built
    in_root "$root" env GNUPGHOME=/check/gnupg "$tool" build --sign release@invalid --authenticode /check/pki/signer.p12 \
      --authenticode-password-file /check/pki/password "$release" >"$work/$suite-build.log" 2>&1 ||
      fail "the release built on $here: $(tail -n 3 "$work/$suite-build.log")" || return 1
    step "the fixture's commit built, signed, on $here (the fixture's is of $built_on)"
  fi
  status=0
  in_root "$root" "$tool" verify --key /check/key.gpg "$release" >"$work/$suite-verify.log" 2>&1 || status=$?
  out=$(tail -n 1 "$work/$suite-verify.log")
  [[ $status = 0 && $out = "verified: "* ]] || {
    sed 's/^/  /' "$work/$suite-verify.log"
    fail "verify --key, status $status: $out"
    return 1
  }
  step "verify --key: ${out:0:140}"
}

suites=(bookworm trixie)
at_once "$work" check_in "${suites[@]}"
status=$at_once_status
[ $status = 0 ] && echo "a stranger on Debian 12 and 13, with Debian's own packages, verified the signed release"
exit $status
