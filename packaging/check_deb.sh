#!/usr/bin/env bash
# Builds the .deb, installs it as a user would, uses it, removes it, and
# checks that nothing is left behind. Needs root (dpkg -i) and lintian.
set -euo pipefail
cd "$(dirname "$0")/.."

rm -rf build/release/packages
cmake --workflow --preset deb
deb=$(ls build/release/packages/tessera_*_"$(dpkg --print-architecture)".deb)
echo "package: $deb"

# Lintian at every level, pedantic included, with nothing to say.
tags=$(lintian -I --pedantic --fail-on error,warning,info,pedantic --tag-display-limit 0 "$deb" 2>/dev/null) || {
  echo "lintian failed: $tags" >&2
  exit 1
}
[ -z "$tags" ] || { echo "lintian: $tags" >&2; exit 1; }

# Hardened as Debian's own binaries. Debian 12's glibc start files carry no
# IBT/SHSTK property, so no executable linked against them can carry it and
# hardening-check's control-flow line says "no" for every package; that
# line is left out (below, on the installed executable), and
# -fcf-protection is checked in the code instead, which needs the symbols
# of the build tree's executable.
objdump -d -C --no-show-raw-insn build/release/tessera | grep -A1 '<main>:$' | grep -q endbr64 || {
  echo "main has no endbr64: built without -fcf-protection?" >&2
  exit 1
}

dpkg -i "$deb"
trap 'dpkg -r tessera >/dev/null 2>&1 || true' EXIT

# What the package installs is hardened too (stripped, it still shows
# through its dynamic symbols and program headers).
hardening-check --nocfprotection /usr/bin/tessera

# From PATH, as a user runs it.
out=$(cd / && tessera 3)
echo "$out"
[ "$(printf '%s\n' "$out" | grep -cE '^\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\}$')" = 3 ]

# The manual page renders, and without a warning.
warnings=$(MANWIDTH=80 man --warnings tessera 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "man tessera: $warnings" >&2; exit 1; }
MANWIDTH=80 man tessera | grep -q 'EXIT STATUS'

files=$(dpkg -L tessera | grep -vE '^/(usr(/bin|/share(/doc|/man(/man1)?)?)?)?/?$|^/\.$')
dpkg -r tessera
trap - EXIT

for file in $files; do
  if [ -e "$file" ]; then
    echo "left behind after dpkg -r: $file" >&2
    exit 1
  fi
done
if dpkg -s tessera >/dev/null 2>&1 && dpkg -s tessera | grep -q '^Status: install'; then
  echo "tessera still installed" >&2
  exit 1
fi
command -v tessera >/dev/null && { echo "tessera still on PATH" >&2; exit 1; }
echo "deb check passed"
