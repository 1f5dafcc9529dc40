#!/usr/bin/env bash
# Writes the build record of a release folder on standard output, in the
# spirit of Debian's .buildinfo: "Key: value" lines, a list continued on
# indented lines. Called by release.sh, with the variables it cleared and,
# in TESSERA_COMPILERS, the compilers its builds ran, a line each.
#   write_buildinfo.sh DIR VERSION COMMIT TREE EPOCH PYTHON TAG CHECKSUMS AUTHENTICODE CLEARED...
# TAG is the release's tag or none; CHECKSUMS and AUTHENTICODE say what
# signed SHA256SUMS and the Windows files, or unsigned.
set -euo pipefail
export LC_ALL=C
dir=$1 version=$2 commit=$3 tree=$4 epoch=$5 python=$6 tag=$7 checksums=$8 authenticode=$9
shift 9
cleared=${*:-none were set}

compiler() {  # the path a compiler command resolves to, and its version line
  echo " $(readlink -f -- "$1") ($("$1" --version | head -1))"
}

echo "Format: 1.0"
echo "Source: tessera"
echo "Version: $version"
echo "Commit: $commit"
echo "Tree: $tree"
echo "Tag: $tag"
echo "Checksums-Signature: $checksums"
echo "Authenticode: $authenticode"
echo "Source-Date-Epoch: $epoch"
echo "Build-Origin: $(dpkg-vendor --query Vendor 2>/dev/null || echo unknown)"
echo "Build-Distribution: $(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-unknown}" || echo unknown)"
echo "Build-Architecture: $(dpkg --print-architecture)"
echo "Build-Environment: LC_ALL=C, umask 0022; cleared: $cleared"
echo "Build-Path: $PATH"
echo "Compilers:"
while IFS= read -r path; do compiler "$path"; done <<<"$TESSERA_COMPILERS"
echo "Python: $("$python" -c 'import platform, sys; print(sys.executable, platform.python_version())')"
echo "Installed-Build-Depends:"
bash "$(dirname "$(readlink -f "$0")")/toolchain.sh"
echo "Checksums-Sha256:"
(cd "$dir" && for file in $(ls | sort | grep -vxE 'SHA256SUMS|.*\.buildinfo'); do
  echo " $(sha256sum -- "$file" | cut -d' ' -f1) $(stat -c %s -- "$file") $file"
done)
