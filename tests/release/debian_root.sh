#!/usr/bin/env bash
# A fresh Debian root, as a newcomer's machine begins: debootstrap's
# minbase variant of SUITE (bookworm, trixie) from this machine's own
# Debian mirror, with no backports and no source but SUITE's main, and
# the PACKAGEs given. Made once a run: with TESSERA_DEBIAN_ROOTS set (a
# folder of the run's own), the first caller of SUITE and PACKAGEs makes
# their tarball there under a lock and every caller unpacks its own copy,
# so that checks in parallel share the download but never a root. Never
# cached across runs. Needs root.
#   tests/release/debian_root.sh SUITE DEST [PACKAGE...]
# Exit status: 0 DEST holds the root, 1 it could not be made (DEST, if
# this made it, removed), 2 a wrong call.
set -euo pipefail
me=${0##*/}
if [ $# -lt 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "$me: usage: $me SUITE DEST [PACKAGE...]" >&2
  exit 2
fi
suite=$1 dest=$2
shift 2
include=$(IFS=, && echo "$*")
root_name=$suite${include:+-${include//,/+}}
die() {
  echo "$me: $*" >&2
  exit 1
}
[ "$(id -u)" = 0 ] || die "needs root, for debootstrap"
command -v debootstrap >/dev/null || die "needs debootstrap (apt-get install debootstrap)"
[ ! -e "$dest" ] || die "$dest already exists"

# The mirror this machine's apt reads Debian from: the URI of its first
# source whose suites name the running release.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
  awk -v suite="$codename" '/^URIs:/ { uri = $2 } /^Suites:/ && !found { for (i = 2; i <= NF; i++) if ($i == suite) { print uri; found = 1 } }')
[ -n "$mirror" ] || mirror=$(awk -v suite="$codename" '$1 == "deb" && $0 ~ " " suite " " { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; exit } }' /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] || die "no Debian mirror in this machine's apt sources"

# bootstrap DIR: SUITE's minbase root in DIR, its log beside it.
bootstrap() {
  debootstrap --variant=minbase ${include:+"--include=$include"} "$suite" "$1" "$mirror" >"$1.log" 2>&1 ||
    die "debootstrap of $suite failed: $(tail -3 "$1.log")"
  rm -f "$1.log"
}

made='' fresh=''
trap '[ -z "$fresh" ] || rm -rf --one-file-system "$fresh"; [ -z "$made" ] || rm -rf --one-file-system "$dest"' EXIT
if [ -z "${TESSERA_DEBIAN_ROOTS:-}" ]; then
  made=1
  bootstrap "$dest"
else
  mkdir -p "$TESSERA_DEBIAN_ROOTS"
  cache=$TESSERA_DEBIAN_ROOTS/$root_name.tar
  exec 9>"$TESSERA_DEBIAN_ROOTS/$root_name.lock"
  flock 9
  if [ ! -f "$cache" ]; then
    fresh=$(mktemp -d "$TESSERA_DEBIAN_ROOTS/$root_name.XXXXXX")
    bootstrap "$fresh/root"
    tar -C "$fresh/root" --numeric-owner -cf "$cache.part" . && mv "$cache.part" "$cache"
    rm -rf --one-file-system "$fresh"
    fresh=
  fi
  flock -u 9
  made=1
  mkdir "$dest"
  tar -C "$dest" --numeric-owner -xf "$cache"
fi
made=
