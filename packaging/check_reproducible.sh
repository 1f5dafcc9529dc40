#!/usr/bin/env bash
# Builds every release artifact twice from the committed tree (HEAD), in
# two fresh clones, and compares the two sets byte for byte. The second
# build differs from the first in everything that must not matter: a path
# of another length with a space in it, a clone made with
# core.autocrlf=true, some seconds later, another umask, a locale that
# collates differently (en_US.UTF-8 against C.UTF-8), other compilers and
# flags in the environment (CC, CXX, CFLAGS, CMAKE_BUILD_TYPE...), a
# relative OUT from another folder, and an empty SOURCE_DATE_EPOCH.
# Then release.sh must keep a user's folder, and verify_release.sh must
# give each case of its table the verdict and the file names expected.
set -euo pipefail
cd "$(dirname "$0")/.."
repository=$PWD

if ! locale -a 2>/dev/null | grep -qix 'en_US.utf8'; then
  localedef -i en_US -f UTF-8 en_US.UTF-8 ||
    { echo "no en_US.UTF-8 locale, and localedef cannot make one" >&2; exit 1; }
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # another user reads the first clone below
first=$work/a
second="$work/a folder with a much longer name/b"
git clone --quiet --no-local "$repository" "$first"
git -c core.autocrlf=true clone --quiet --no-local "$repository" "$second"
for clone in "$first" "$second"; do
  git -C "$clone" checkout --quiet --detach "$(git rev-parse HEAD)"
done

status=0
failed() {
  echo "FAILED: $*" >&2
  status=1
}

(cd "$work" && LC_ALL=C.UTF-8 bash "$first/packaging/release.sh" first >/dev/null)
sleep 3
(
  umask 0002
  export LC_ALL=en_US.UTF-8 SOURCE_DATE_EPOCH=
  export CC=clang CXX="g++ -march=haswell" CMAKE_BUILD_TYPE=Debug CMAKE_GENERATOR="Unix Makefiles"
  export CFLAGS="-O0 -g" CXXFLAGS="-O0 -g -fno-stack-protector" CPPFLAGS="-DNDEBUG=0"
  export LDFLAGS="-Wl,-z,norelro -Wl,--build-id=sha1"
  cd "$second/.."
  bash "$second/packaging/release.sh" "$work/second" >/dev/null 2>"$work/second.log"
)
grep -q 'CXX cleared' "$work/second.log" || failed "release.sh did not say it cleared CXX"

# Host flags never reach the MinGW build, whoever configures it.
if ! (export CXXFLAGS="-O0 -DHOST_ONLY" LDFLAGS="-Wl,-z,relro" &&
  cmake --preset windows-release -S "$first" -B "$work/windows-with-host-flags" \
    >"$work/windows-with-host-flags.log" 2>&1); then
  failed "the Windows build does not configure with host CXXFLAGS and LDFLAGS: $(cat "$work/windows-with-host-flags.log")"
elif grep -E '^CMAKE_(C|CXX)_FLAGS:|^CMAKE_EXE_LINKER_FLAGS:' "$work/windows-with-host-flags/CMakeCache.txt" |
  grep -qE 'HOST_ONLY|relro'; then
  failed "host CXXFLAGS or LDFLAGS reached the Windows build"
fi
# A tree with uncommitted changes is refused.
echo "// changed" >>"$first/src/main.cpp"
if bash "$first/packaging/release.sh" "$work/modified" >"$work/modified.log" 2>&1 ||
  ! grep -q -- --allow-modified "$work/modified.log"; then
  failed "release.sh did not refuse a tree with uncommitted changes: $(cat "$work/modified.log")"
fi
git -C "$first" checkout --quiet -- src/main.cpp

# A folder holding a user's file is refused before anything is built, and
# the file stays; a previous release is replaced.
mkdir -p "$work/user/sub"
echo keep >"$work/user/important.txt"
if bash "$first/packaging/release.sh" "$work/user" >"$work/user.log" 2>&1 ||
  [ "$(cat "$work/user/important.txt")" != keep ] || [ ! -d "$work/user/sub" ]; then
  failed "release.sh did not refuse a folder holding a user's file: $(cat "$work/user.log")"
fi

for file in "$work"/first/*; do
  name=${file##*/}
  # The record names the variables cleared; its facts are checked below.
  [[ $name = *.buildinfo ]] && continue
  cmp -s "$file" "$work/second/$name" || failed "not reproducible: $name"
done
[ "$(ls "$work/first")" = "$(ls "$work/second")" ] || failed "different file sets"
[ $status = 0 ] && echo "every artifact reproducible: $(cd "$work/first" && ls | grep -v '\.buildinfo$' | paste -sd' ')"

# verify_release.sh, a case a line: name, the change made to a fresh copy
# of the release, the status and a line the verdict must print. $r is the
# copy, $deb and the like its artifacts' names.
release=$work/first
version=$(sed -n 's/^Version: //p' "$release"/*.buildinfo)
deb=tessera_${version}_$(dpkg --print-architecture).deb
zip=tessera-$version-win32.zip msi=tessera-$version-win32.msi
archive=$(cd "$release" && ls tessera-*-linux.tar.gz)
record=tessera-$version.buildinfo
flip() { printf '\377' | dd of="$r/$1" bs=1 seek="$2" conv=notrunc status=none; }
relist() { sed -i "s/^[0-9a-f]*  $1\$/$(sha256sum <"$r/$1" | cut -d' ' -f1)  $1/" "$r/SHA256SUMS"; }
unlist() { sed -i "/  $1\$/d" "$r/SHA256SUMS"; }
misprint() { sed -i "/  $1\$/{s/^0/1/;t;s/^./0/}" "$r/SHA256SUMS"; }
# Another real commit of the clone, which builds other bytes.
echo "Changed after the release." >>"$first/README.md"
git -C "$first" -c user.name=check -c user.email=check@invalid commit --quiet -am "another commit"
other=$(git -C "$first" rev-parse HEAD)
cases=(
  "as-built|:|0|^verified: 9 artifacts identical"
  "newer package|sed -i 's/^ git (= [^)]*)/ git (= 1:0.0-0)/' \$r/$record|0|^verified: 9 artifacts identical"
  "CR LF sums|sed -i 's/\$/\\r/' \$r/SHA256SUMS|0|^verified: 9 artifacts identical"
  "some absent|rm \$r/$msi \$r/tessera|0|^verified: 9 artifacts identical"
  "deb byte|flip $deb 300|1|^NOT verified: $deb\$"
  "archive byte|flip $archive 300|1|^NOT verified: $archive\$"
  "zip byte|flip $zip 200|1|^NOT verified: $zip\$"
  "msi byte|flip $msi 2000|1|^NOT verified: $msi\$"
  "exe byte|flip Tessera.exe 1000|1|^NOT verified: Tessera.exe\$"
  "elf byte|flip tessera 1000|1|^NOT verified: tessera\$"
  "static byte|flip tessera-static 1000|1|^NOT verified: tessera-static\$"
  "manifest byte|flip tessera.json 10|1|^NOT verified: tessera.json\$"
  "line rewritten|flip $deb 300 && relist $deb|1|^NOT verified: $deb\$"
  "line deleted|flip $deb 300 && unlist $deb|1|^NOT verified: $deb\$"
  "hash line byte|misprint Tessera.exe|1|^NOT verified: Tessera.exe\$"
  "extra file|echo '#!/bin/sh' >\$r/install.sh|1|^NOT verified: install.sh\$"
  "other commit|sed -i 's/^Commit: .*/Commit: $other/' \$r/$record|1|may not be the commit"
  "no sums|rm \$r/SHA256SUMS|2|^cannot verify: .* has no SHA256SUMS"
  "no record|rm \$r/$record|2|^cannot verify: .* exactly one .buildinfo"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name change expected pattern <<<"$case"
  r=$work/case
  rm -rf "$r"
  cp -r "$release" "$r"
  eval "$change"
  actual=0
  bash "$first/packaging/verify_release.sh" "$r" >"$work/verify.log" 2>&1 || actual=$?
  if [ "$actual" != "$expected" ] || ! tail -3 "$work/verify.log" | grep -qE -- "$pattern"; then
    failed "verify_release.sh, $name: status $actual (expected $expected), output:"$'\n'"$(cat "$work/verify.log")"
  elif [ "$name" = "newer package" ] && ! grep -q '^warning: git ' "$work/verify.log"; then
    failed "verify_release.sh, $name: no warning naming git"
  else
    echo "verify_release.sh, $name: $(tail -1 "$work/verify.log" | cut -c1-90)"
  fi
done

# A folder that is not a repository, and another user than the clone's
# owner: git's refusal, and how to lift it.
mkdir -p "$work/no-repository"
cp -r "$first/packaging" "$work/no-repository/"
actual=0
bash "$work/no-repository/packaging/verify_release.sh" "$release" >"$work/verify.log" 2>&1 || actual=$?
[ $actual = 2 ] && tail -1 "$work/verify.log" | grep -q '^cannot verify: git cannot read' ||
  failed "verify_release.sh outside a repository: status $actual: $(cat "$work/verify.log")"
if [ "$(id -u)" = 0 ] && command -v runuser >/dev/null && command -v useradd >/dev/null; then
  id tessera-verifier >/dev/null 2>&1 || useradd --system tessera-verifier
  home=$work/verifier-home
  mkdir "$home"
  chown tessera-verifier "$home"
  as_verifier() { runuser -u tessera-verifier -- env -i PATH="$PATH" HOME="$home" LC_ALL=C "$@"; }
  actual=0
  as_verifier bash "$first/packaging/verify_release.sh" "$release" >"$work/verify.log" 2>&1 || actual=$?
  [ $actual = 2 ] && tail -1 "$work/verify.log" | grep -q 'safe.directory' ||
    failed "verify_release.sh as another user: status $actual: $(cat "$work/verify.log")"
  actual=0
  # The remedy, as the message gives it.
  as_verifier bash -c "$(tail -1 "$work/verify.log" | sed 's/.*allow it with: //')"
  as_verifier bash "$first/packaging/verify_release.sh" "$release" >"$work/verify.log" 2>&1 || actual=$?
  if [ $actual = 0 ]; then
    echo "verify_release.sh as another user: git's refusal shown with its remedy; allowed, verified"
  else
    failed "verify_release.sh as another user, allowed: status $actual: $(cat "$work/verify.log")"
  fi
else
  echo "SKIPPED: verification as another user (needs root, runuser and useradd)"
fi
exit $status
