#!/usr/bin/env bash
# README's promise to a newcomer, from nothing, on both current Debian
# releases: in a fresh minbase root of bookworm (no backports) and one of
# trixie (tests/release/debian_root.sh), side by side, the four lines of
# HEAD's README.md's "From the sources" block run as a newcomer runs them,
# as root in a chroot: the install line without its "sudo " and with -y
# (after the apt-get update an installed machine has had); the clone, as
# a clone of this checkout's HEAD by the root's own git; then the release
# workflow, which must end with the three identifiers it prints, and the
# test workflow, in which every test must run and pass, none skipped for
# a tool the install line left out. Each root is made a mount point, as
# a machine's / is (a test makes a mount namespace of its own, which a
# chroot's / that is no mount point refuses), and its /proc mounted, for
# the run; both are unmounted after it. With TESSERA_DEBIAN_ROOTS set, the roots
# are unpacked from that run's downloads (debian_root.sh). Needs root
# (debootstrap, chroot, mount) and this machine's Debian mirror.
#   tests/release/check_fresh_debian.sh
# Exit status: 0 both roots passed, 1 one failed.
set -euo pipefail
# shellcheck source=tests/release/check_prologue.sh
. "$(dirname "$(readlink -f "$0")")/check_prologue.sh" "$@"
export LC_ALL=C
cd "$(dirname "$(readlink -f "$0")")/../.."
me=check_fresh_debian.sh
suites=(bookworm trixie)

die() {
  echo "FAILED: $me: $*" >&2
  exit 1
}
needs_root "for debootstrap, chroot and mount"
command -v debootstrap >/dev/null || die "needs debootstrap (apt-get install debootstrap)"

# The block of HEAD's README.md, which the clone below is of: the first
# sh fence after the heading, its four lines.
commit=$(git rev-parse --verify HEAD) || die "this checkout has no HEAD commit"
readme=$(git show "$commit:README.md") || die "HEAD has no README.md"
mapfile -t block < <(printf '%s\n' "$readme" | awk '/^## From the sources$/ { section = 1; next }
  section && /^## / { exit }
  section && !fence && /^```sh$/ { fence = 1; next }
  fence && /^```$/ { exit }
  fence { print }')
grep -qx '## From the sources' <<<"$readme" || die "HEAD's README.md has no \"## From the sources\" section"
[ ${#block[@]} = 4 ] ||
  die "README.md's \"## From the sources\" has no sh block of four lines (it has ${#block[@]})"
install=${block[0]} build=${block[2]} tests=${block[3]}
[[ $install == "sudo apt-get install "* ]] ||
  die "README.md's install line does not begin with \"sudo apt-get install \": $install"
[[ ${block[1]} == "git clone "*"&& cd tessera" ]] ||
  die "README.md's clone line is not \"git clone ... && cd tessera\": ${block[1]}"
install="apt-get install -y ${install#sudo apt-get install }"
pattern=$(git show "$commit:tests/support/guid_line.ere" | head -1)

work=$(mktemp -d)
cleanup() {
  local suite
  for suite in "${suites[@]}"; do
    ! mountpoint -q "$work/$suite" 2>/dev/null || umount --recursive "$work/$suite" || true
  done
  # Never into a mount that could not be undone.
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

# The checkout's HEAD, as the roots' git clones it: a bare copy whose
# HEAD is that commit, whatever branch (or none) the checkout is on.
if ! git clone --quiet --bare --no-local . "$work/tessera.git" 2>"$work/clone.log" ||
  ! git --git-dir="$work/tessera.git" fetch --quiet . HEAD 2>>"$work/clone.log" ||
  ! git --git-dir="$work/tessera.git" update-ref --no-deref HEAD "$commit"; then
  die "the bare copy of HEAD could not be made: $(cat "$work/clone.log")"
fi

# fresh SUITE: README's lines in a new root of SUITE, in $work/SUITE, its
# log $work/SUITE.log; the one line of what passed, or of what failed.
fresh() {
  local suite=$1 root=$work/$1 log=$work/$1.log start=$SECONDS
  in_root() {
    chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root DEBIAN_FRONTEND=noninteractive bash -c "$1"
  }
  tests/release/debian_root.sh "$suite" "$root" >"$log" 2>&1 || {
    echo "FAILED: $suite: no fresh root: $(tail -1 "$log")"
    return 1
  }
  if ! mount --bind "$root" "$root" || ! mount -t proc proc "$root/proc"; then
    echo "FAILED: $suite: the root could not be made a mount point with its /proc"
    return 1
  fi
  cp -a "$work/tessera.git" "$root/srv/tessera.git" || {
    echo "FAILED: $suite: the copy of HEAD could not be put in the root"
    return 1
  }
  if ! in_root "apt-get update -q" >>"$log" 2>&1; then
    echo "FAILED: $suite: apt-get update, before README's lines: $(tail -3 "$log" | tr '\n' ' ')"
    return 1
  fi
  if ! in_root "$install" >>"$log" 2>&1; then
    echo "FAILED: $suite: README's install line: $(tail -3 "$log" | tr '\n' ' ')"
    return 1
  fi
  if ! in_root "cd && git clone --quiet /srv/tessera.git tessera && cd tessera && [ \"\$(git rev-parse HEAD)\" = $commit ]" >>"$log" 2>&1; then
    echo "FAILED: $suite: the root's git could not clone HEAD (does the install line name git?): $(tail -3 "$log" | tr '\n' ' ')"
    return 1
  fi
  if ! in_root "cd ~/tessera && $build" >"$work/$suite.build" 2>>"$log"; then
    echo "FAILED: $suite: $build: $(tail -3 "$work/$suite.build" "$log" | tr '\n' ' ')"
    return 1
  fi
  if [ "$(tail -3 "$work/$suite.build" | grep -cE "$pattern")" != 3 ]; then
    echo "FAILED: $suite: $build did not end with three identifiers: $(tail -3 "$work/$suite.build" | tr '\n' ' ')"
    return 1
  fi
  if ! in_root "cd ~/tessera && $tests" >"$work/$suite.tests" 2>&1; then
    echo "FAILED: $suite: $tests: $(grep -E 'tests failed|\(Failed\)|Error' "$work/$suite.tests" | head -5 | tr '\n' ' ')"
    return 1
  fi
  if grep -q 'The following tests did not run' "$work/$suite.tests"; then
    echo "FAILED: $suite: $tests skipped some tests, for want of a package README's install line does not name? $(sed -n '/The following tests did not run/,/^$/{/did not run/d;s/^[[:space:]]*//p}' "$work/$suite.tests" | paste -sd' ')"
    return 1
  fi
  echo "$suite: README's install line, a clone of HEAD, the release workflow's three identifiers and the test workflow ($(grep -m1 'tests passed' "$work/$suite.tests")) passed in a fresh minbase root, in $((SECONDS - start))s"
}

at_once "$work" fresh "${suites[@]}"
status=$at_once_status
for suite in "${suites[@]}"; do
  ! mountpoint -q "$work/$suite" || umount --recursive "$work/$suite"
done
if [ $status != 0 ]; then
  for suite in "${suites[@]}"; do
    [ ! -s "$work/$suite.log" ] || { echo "== $suite: the last of its log" && tail -15 "$work/$suite.log"; } >&2
  done
  exit 1
fi
echo "fresh Debian roots: README's four lines passed on ${suites[*]} in ${SECONDS}s"
