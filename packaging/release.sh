#!/usr/bin/env bash
# Builds every release artifact from this tree by the documented commands
# and gathers them, with a SHA256SUMS file that `sha256sum -c` reads, in
# one folder (build/dist unless given):
#   tessera, tessera_<version>_<arch>.deb, Tessera.exe,
#   tessera-<version>-win32.zip, SHA256SUMS
# Needs what .ci/run installs, Wine excepted.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/dist}
# cpack gives the .deb's ar members the modes of its temporary files, so
# the umask would show in the package.
umask 0022

rm -rf build/release/packages build/windows-release/packages
cmake --workflow --preset deb >/dev/null
cmake --workflow --preset windows-zip >/dev/null

rm -rf "$out"
mkdir -p "$out"
cp build/release/tessera build/release/packages/tessera_*.deb \
  build/windows-release/Tessera.exe build/windows-release/packages/tessera-*-win32.zip "$out"
(cd "$out" && sha256sum -- * > SHA256SUMS)
cat "$out/SHA256SUMS"
