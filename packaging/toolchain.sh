#!/usr/bin/env bash
# Prints " <package>[:<arch>] (= <version>)" for each Debian package whose
# version can change the bytes of a release, as installed here ("none"
# when it is not), one line each: the list release.sh records, or the
# packages named.
#   toolchain.sh [PACKAGE...]
set -euo pipefail
export LC_ALL=C

# Compilers, linkers, C and C++ libraries, the MinGW runtime, CMake and
# Ninja, dpkg's tools, the archivers and compressors, the interpreter,
# msitools, wixl and faketime, and the tools the scripts run.
if [ $# = 0 ]; then
  set -- g++ g++-12 gcc gcc-12 cpp-12 libstdc++-12-dev libgcc-12-dev libc6-dev libc6 binutils \
    binutils-x86-64-linux-gnu g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix \
    gcc-mingw-w64-base binutils-mingw-w64-i686 mingw-w64-i686-dev mingw-w64-common cmake \
    cmake-data ninja-build dpkg-dev dpkg tar gzip zlib1g libarchive13 python3 python3-minimal \
    python3.11 python3.11-minimal libpython3.11-stdlib msitools wixl libmsi0 libgcab-1.0-0 \
    faketime libfaketime coreutils git
fi

arch=$(dpkg --print-architecture)
for package in "$@"; do
  # The builder's own architecture and "all": a foreign copy of a library
  # (libc6:i386 beside libc6:amd64, for Wine) builds nothing here.
  installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Architecture} ${binary:Package} (= ${Version})\n' \
    "${package%%:*}" 2>/dev/null | awk -v arch="$arch" '$1 == "ii" && ($2 == arch || $2 == "all") {
      $1 = ""; $2 = ""; print " " substr($0, 3)
    }')
  echo "${installed:- ${package%%:*} (= none)}"
done
