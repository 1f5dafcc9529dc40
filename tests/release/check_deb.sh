#!/usr/bin/env bash
# Each platform's .deb of the fixture's release (tests/release/fixture.sh;
# the deb rows of packaging/artifacts.txt), checked: lintian at every
# level, the hardening, and the target's control-flow protection; then,
# where dpkg takes its architecture, installed with dpkg -i as a user
# would, run from PATH, its manual page read, removed, and nothing left
# behind. Needs root (dpkg -i), lintian and devscripts. Refuses to run
# where the tessera package is installed already: it would remove that
# copy at its end. A tessera of another origin on PATH, such as the
# README's install from the sources into /usr/local, is left alone: the
# check runs and reads the package's own files.
#   tests/release/check_deb.sh
# Exit status: 0 every .deb passed, 1 one failed or a tool is missing, 2
# a usage error.
set -euo pipefail
# shellcheck source=tests/release/check_prologue.sh
. "$(dirname "$(readlink -f "$0")")/check_prologue.sh" "$@"
cd "$(dirname "$(readlink -f "$0")")/../.."

fail() {
  echo "FAILED: check_deb.sh: $*" >&2
  exit 1
}

needs_root "it installs and removes the package with dpkg"
missing=$(release/tessera-release requirements deb) || true
[ -z "$missing" ] || fail "$missing"
installed() { dpkg-query -W -f='${db:Status-Abbrev}' tessera 2>/dev/null | grep -q '^i'; }
if installed; then
  fail "the tessera package is installed on this system; this check installs and removes its own copy," \
    "so remove yours first (dpkg -r tessera)"
fi
# What PATH finds before the package is installed, to be found again
# after it is removed.
theirs=$(command -v tessera || true)

work=$(mktemp -d)
ours=
cleanup() {
  [ -z "$ours" ] || dpkg -r tessera >/dev/null 2>&1 || true
  [ ! -d "$work/fixture-gnupg" ] || gpgconf --homedir "$work/fixture-gnupg" --kill all 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tests/release/fixture.sh
. tests/release/fixture.sh
fixture_in "$work" || fail "the fixture's releases could not be made"

check() {  # PRESET DEB
  local preset=$1 deb=$2 build=$work/$1 files=$work/$1-files arch entry objdump file exe out lines warnings left
  [ -f "$deb" ] || fail "the fixture's release has no ${deb##*/}, which packaging/artifacts.txt lists"
  arch=$(dpkg-deb -f "$deb" Architecture)
  echo "package: ${deb##*/}"

  # Lintian at every level, pedantic included, with nothing to say.
  # Its standard error, which as root always warns of running as root, is
  # shown only when it fails.
  local tags
  tags=$(lintian -I --pedantic --fail-on error,warning,info,pedantic --tag-display-limit 0 "$deb" \
    2>"$work/lintian.err") || fail "lintian failed:"$'\n'"$tags"$'\n'"$(cat "$work/lintian.err")"
  [ -z "$tags" ] || fail "lintian has something to say:"$'\n'"$tags"

  # Hardened as Debian's own binaries. Debian 12's glibc start files carry
  # no IBT/SHSTK property, so no executable linked against them can carry
  # it and hardening-check's control-flow line says "no" for every
  # package; that line is left out, and the target's control-flow
  # protection is checked in the code instead, which needs the symbols the
  # package's stripped executable lacks: main of the preset's own build of
  # tessera (the one target, which no test or package follows) begins with
  # the mark the build's protection puts there (its facts say which, and
  # which objdump reads the target's code).
  cmake --preset "$preset" -B "$build" >/dev/null
  cmake --build "$build" --target tessera >/dev/null
  fact() { sed -n "s/^$1=//p" "$build/release_facts.txt"; }
  entry=$(fact TESSERA_ENTRY_MARK) objdump=$(fact TESSERA_OBJDUMP)
  [ -n "$entry" ] || fail "the build for $arch takes no control-flow protection flag (CMakeLists.txt says which)"
  "$objdump" -d -C --no-show-raw-insn "$build/tessera" | grep -A1 '<main>:$' | grep -q "$entry" ||
    fail "main does not begin with $entry: built without the target's control-flow protection?"
  dpkg-deb -x "$deb" "$files"
  hardening-check --nocfprotection "$files/usr/bin/tessera" ||
    fail "hardening-check failed on the packaged /usr/bin/tessera"

  # Another architecture's package installs where dpkg takes that
  # architecture (dpkg --add-architecture) and its libc is installed; it
  # then runs through binfmt_misc and qemu.
  if [ "$arch" != "$(dpkg --print-architecture)" ] &&
    ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "SKIPPED: installing the $arch package (dpkg --add-architecture $arch, and its libc6, would let it)"
    echo "${deb##*/}: lintian and the hardening passed"
    return 0
  fi

  ours=$deb
  dpkg -i "$deb"
  exe=$(dpkg -L tessera | grep -m1 '/bin/tessera$') || fail "dpkg -L tessera lists no bin/tessera"

  # From PATH, as a user runs it, the package's folder first: a tessera
  # installed in /usr/local may stand before it.
  out=$(cd / && PATH=${exe%/*}:$PATH && tessera 3)
  echo "$out"
  lines=$(printf '%s\n' "$out" | grep -cxEf tests/support/guid_line.ere || true)
  [ "$lines" = 3 ] || fail "tessera 3 from PATH gave $lines identifier lines, expected 3"

  # The package's manual page renders, and without a warning.
  file=$(dpkg -L tessera | grep -m1 '/man1/tessera\.1\.gz$') || fail "dpkg -L tessera lists no man1/tessera.1.gz"
  warnings=$(MANWIDTH=80 man --warnings "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man tessera warns: $warnings"
  MANWIDTH=80 man "$file" | grep -q 'EXIT STATUS' || fail "man tessera shows no EXIT STATUS"

  left=$(dpkg -L tessera | grep -vE '^/(usr(/bin|/share(/doc|/man(/man1)?)?)?)?/?$|^/\.$')
  dpkg -r tessera
  ours=

  for file in $left; do
    [ ! -e "$file" ] || fail "left behind after dpkg -r: $file"
  done
  ! installed || fail "tessera still installed after dpkg -r"
  hash -r
  [ "$(command -v tessera || true)" = "$theirs" ] || fail "tessera still on PATH: $(command -v tessera)"
  echo "${deb##*/}: passed"
}

mapfile -t rows < <(awk '!/^#/ && $3 == "deb" { print $1, $4 }' packaging/artifacts.txt)
[ ${#rows[@]} -gt 0 ] || fail "packaging/artifacts.txt lists no deb"
for row in "${rows[@]}"; do
  name=${row#* }
  check "${row%% *}" "$fixture/current/${name//@VERSION@/$version}"
done
echo "deb check passed: ${#rows[@]} packages"
