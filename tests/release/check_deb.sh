#!/usr/bin/env bash
# Builds the .deb of a preset (release unless given) in a folder of its
# own, and checks it: lintian at every level and the hardening; then,
# where dpkg takes its architecture, installs it as a user would, uses it,
# removes it, and checks that nothing is left behind. Needs root (dpkg
# -i), lintian and devscripts. Refuses to run where tessera is installed
# already: it would remove that copy at its end.
#   tests/release/check_deb.sh [PRESET]
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/../.."
case ${1-release} in
  -h | --help) echo "usage: check_deb.sh [PRESET]   (a preset that makes a .deb; release unless given)" && exit 0 ;;
  -* | '') echo "usage: check_deb.sh [PRESET]" >&2 && exit 2 ;;
esac
[ $# -le 1 ] || { echo "usage: check_deb.sh [PRESET]" >&2 && exit 2; }
preset=${1:-release}

fail() {
  echo "check_deb.sh: $*" >&2
  exit 1
}

[ "$(id -u)" = 0 ] || fail "needs root: it installs and removes the package with dpkg"
missing=$(release/tessera-release requirements deb) || true
[ -z "$missing" ] || fail "$missing"
if dpkg-query -W -f='${db:Status-Abbrev}' tessera 2>/dev/null | grep -q '^i'; then
  fail "tessera is installed on this system; this check installs and removes its own copy," \
    "so remove yours first (dpkg -r tessera)"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/$preset
cmake --preset "$preset" -B "$build" >/dev/null
cmake --build "$build" >/dev/null
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/packages" >/dev/null
deb=$work/packages/$(awk -F'\t' '$1 == "deb" { print $2 }' "$build/artifacts.txt")
[ -f "$deb" ] || fail "cpack made no ${deb##*/}, which $build/artifacts.txt lists"
arch=$(dpkg-deb -f "$deb" Architecture)
echo "package: ${deb##*/}"

# Lintian at every level, pedantic included, with nothing to say.
# Its standard error, which as root always warns of running as root, is
# shown only when it fails.
lintian_err=$work/lintian.err
tags=$(lintian -I --pedantic --fail-on error,warning,info,pedantic --tag-display-limit 0 "$deb" \
  2>"$lintian_err") || fail "lintian failed:"$'\n'"$tags"$'\n'"$(cat "$lintian_err")"
[ -z "$tags" ] || fail "lintian has something to say:"$'\n'"$tags"

# Hardened as Debian's own binaries. Debian 12's glibc start files carry no
# IBT/SHSTK property, so no executable linked against them can carry it and
# hardening-check's control-flow line says "no" for every package; that
# line is left out, and the target's control-flow protection is checked in
# the code instead, which needs the symbols of the build tree's
# executable: the mark the build's protection puts at main (its facts
# say which, and which objdump reads the target's code).
fact() { sed -n "s/^$1=//p" "$build/release_facts.txt"; }
entry=$(fact TESSERA_ENTRY_MARK) objdump=$(fact TESSERA_OBJDUMP)
[ -n "$entry" ] || fail "the build for $arch takes no control-flow protection flag (CMakeLists.txt says which)"
"$objdump" -d -C --no-show-raw-insn "$build/tessera" | grep -A1 '<main>:$' | grep -q "$entry" ||
  fail "main does not begin with $entry: built without the target's control-flow protection?"
dpkg-deb -x "$deb" "$work/files"
hardening-check --nocfprotection "$work/files/usr/bin/tessera" ||
  fail "hardening-check failed on the packaged /usr/bin/tessera"

# Another architecture's package installs where dpkg takes that
# architecture (dpkg --add-architecture) and its libc is installed; it
# then runs through binfmt_misc and qemu.
if [ "$arch" != "$(dpkg --print-architecture)" ] &&
  ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  echo "SKIPPED: installing the $arch package (dpkg --add-architecture $arch, and its libc6, would let it)"
  echo "deb check passed: lintian and the hardening"
  exit 0
fi

dpkg -i "$deb"
trap 'dpkg -r tessera >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

# From PATH, as a user runs it.
out=$(cd / && tessera 3)
echo "$out"
lines=$(printf '%s\n' "$out" | grep -cxEf tests/support/guid_line.ere || true)
[ "$lines" = 3 ] || fail "tessera 3 from PATH gave $lines identifier lines, expected 3"

# The manual page renders, and without a warning.
warnings=$(MANWIDTH=80 man --warnings tessera 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man tessera warns: $warnings"
MANWIDTH=80 man tessera | grep -q 'EXIT STATUS' || fail "man tessera shows no EXIT STATUS"

files=$(dpkg -L tessera | grep -vE '^/(usr(/bin|/share(/doc|/man(/man1)?)?)?)?/?$|^/\.$')
dpkg -r tessera
trap 'rm -rf "$work"' EXIT

for file in $files; do
  [ ! -e "$file" ] || fail "left behind after dpkg -r: $file"
done
if dpkg-query -W -f='${db:Status-Abbrev}' tessera 2>/dev/null | grep -q '^i'; then
  fail "tessera still installed after dpkg -r"
fi
if command -v tessera >/dev/null; then fail "tessera still on PATH: $(command -v tessera)"; fi
echo "deb check passed"
