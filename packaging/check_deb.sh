#!/usr/bin/env bash
# Builds the .deb in a folder of its own, installs it as a user would,
# uses it, removes it, and checks that nothing is left behind. Needs root
# (dpkg -i), lintian and devscripts. Refuses to run where tessera is
# installed already: it would remove that copy at its end.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "check_deb.sh: $*" >&2
  exit 1
}

[ "$(id -u)" = 0 ] || fail "needs root: it installs and removes the package with dpkg"
# shellcheck source=packaging/requirements.sh
. packaging/requirements.sh
missing=$(missing_requirements deb)
[ -z "$missing" ] || fail "$missing"
if dpkg-query -W -f='${db:Status-Abbrev}' tessera 2>/dev/null | grep -q '^i'; then
  fail "tessera is installed on this system; this check installs and removes its own copy," \
    "so remove yours first (dpkg -r tessera)"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/release
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" >/dev/null
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/packages" >/dev/null
deb=$work/packages/$(awk -F'\t' '$1 == "deb" { print $2 }' "$build/artifacts.txt")
[ -f "$deb" ] || fail "cpack made no ${deb##*/}, which $build/artifacts.txt lists"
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
# line is left out (below, on the installed executable), and
# -fcf-protection is checked in the code instead, which needs the symbols
# of the build tree's executable.
objdump -d -C --no-show-raw-insn "$build/tessera" | grep -A1 '<main>:$' | grep -q endbr64 ||
  fail "main has no endbr64: built without -fcf-protection?"

dpkg -i "$deb"
trap 'dpkg -r tessera >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

# What the package installs is hardened too (stripped, it still shows
# through its dynamic symbols and program headers).
hardening-check --nocfprotection /usr/bin/tessera || fail "hardening-check failed on /usr/bin/tessera"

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
