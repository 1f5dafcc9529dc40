#!/usr/bin/env bash
# tessera-release build as a stranger meets it, in a clone of HEAD, from
# another folder: an untagged commit refused (the fixture's release of
# the next version is the one built --untagged); a tree with
# uncommitted, hidden or untracked changes refused; a release with a
# user's file beside it, or a folder it cannot write, refused before
# anything is built, and left as it was; a failed compile and a refused
# version shown with the compiler's or CMake's words and a kept log; a
# release made through a link to the program with a space in TMPDIR,
# then replaced through a link to its folder and interrupted at the
# swap; and a release that does not fit on its disk, which leaves the
# previous release in place, whole; a tagged release with the
# placeholder homepage says its manifests are for testing. The mounts
# need root; without it those cases are skipped, visibly. Three release
# builds. Its options, and the refusals of a build's settings and of an
# OUT holding a user's file, are test_build.py's.
#   tests/release/check_release.sh
set -euo pipefail
# shellcheck source=tests/release/check_prologue.sh
. "$(dirname "$(readlink -f "$0")")/check_prologue.sh" "$@"
cd "$(dirname "$(readlink -f "$0")")/../.."
repository=$PWD

work=$(mktemp -d)
mounts=()
# shellcheck disable=SC2154  # m is the trap's own
trap 'for m in "${mounts[@]}"; do umount "$m"; done; rm -rf "$work"' EXIT
clone=$work/clone
git clone --quiet --no-local "$repository" "$clone"
git -C "$clone" checkout --quiet --detach "$(git rev-parse HEAD)"
# Untagged, whatever tags the repository has; tagged below.
git -C "$clone" tag -l | xargs -r git -C "$clone" tag -d >/dev/null
mkdir "$work/caller"
cd "$work/caller"

status=0
failed() {
  echo "FAILED: $*" >&2
  status=1
}
# run EXPECTED_STATUS PATTERN PROGRAM ARGS...: PROGRAM build ARGS from the caller's folder;
# its standard error must match PATTERN, and the status be the one
# expected. Its output is left in $work/out and $work/err.
run() {
  local expected=$1 pattern=$2 actual=0
  shift 2
  timeout 600 "$1" build "${@:2}" >"$work/out" 2>"$work/err" || actual=$?
  if [ "$actual" != "$expected" ] || ! grep -qE -- "$pattern" "$work/out" "$work/err"; then
    failed "build ${*:2}: status $actual (expected $expected), output:"$'\n'"$(cat "$work/out" "$work/err")"
    return 1
  fi
}
release=$clone/release/tessera-release
fingerprint() { (cd "$1" && find . -printf '%p %y %s %m\n' | sort && find . -type f -exec sha256sum {} + | sort); }
only_line() {  # the one line a failure leaves, besides the variables it cleared
  [ "$(grep -vc 'cleared for the release' "$work/err")" = 1 ] && ! grep -q '^cp: ' "$work/err"
}

# A commit without its tag is refused, and built with --untagged, as the
# record says; the rest run on the tagged commit.
version=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' "$clone/CMakeLists.txt")
run 1 "no annotated tag v$version \(git tag -a v$version\)" "$release" rel && [ -z "$(ls -A)" ] &&
  echo "an untagged commit: refused"
# A tag on an older commit, or a lightweight one, is moved, not made: git
# tag -a alone would refuse it as one that exists.
git -C "$clone" -c user.name=check -c user.email=check@invalid tag -a "v$version" -m old HEAD~1
run 1 "it is on commit [0-9a-f]{12}: move it with git tag -f -a v$version" "$release" rel &&
  [ -z "$(ls -A)" ] && echo "a tag on an older commit: refused, with the command that moves it"
git -C "$clone" tag -f "v$version" >/dev/null
run 1 "v$version is a lightweight tag: make it annotated with git tag -f -a v$version" "$release" rel &&
  [ -z "$(ls -A)" ] && echo "a lightweight tag: refused, with the command that annotates it"
git -C "$clone" tag -d "v$version" >/dev/null
# The fixture's release of the next version is built so.
# shellcheck source=tests/release/fixture.sh
. "$repository/tests/release/fixture.sh"
fixture_in "$work"
grep -qx 'Tag: none' "$fixture"/next/*.buildinfo && grep -qx 'Authenticode: unsigned' "$fixture"/next/*.buildinfo &&
  echo "built with --untagged: the record says Tag: none, and the Windows files unsigned" ||
  failed "the fixture's --untagged release: $(grep -E '^(Tag|Authenticode): ' "$fixture"/next/*.buildinfo | paste -sd' ')"
git -C "$clone" -c user.name=check -c user.email=check@invalid tag -a "v$version" -m "tessera $version"

# A tree with uncommitted changes, shown or hidden from git status.
echo "// changed" >>"$clone/src/command.cpp"
run 1 "--allow-modified" "$release" modified && [ ! -e modified ] &&
  echo "an uncommitted change: refused"
git -C "$clone" update-index --skip-worktree src/command.cpp
run 1 "--allow-modified" "$release" modified && echo "a change hidden by skip-worktree: refused"
git -C "$clone" update-index --no-skip-worktree src/command.cpp
git -C "$clone" checkout --quiet -- src/command.cpp
# An untracked header in src/ would shadow a system one in the build.
echo "#error shadowed" >"$clone/src/cstddef"
run 1 "untracked files" "$release" modified && echo "an untracked file in the tree: refused"
rm "$clone/src/cstddef"

# A compile error and a version the rule refuses: their own words, and
# the log kept where the message says.
# The compile error is one whose message runs far past what is shown.
kept_log() { sed -n 's/.*its whole log is kept in //p' "$work/err"; }
for change in "compile error|src/parse_count.cpp|printf '#include <iostream>\\n#include <vector>\\nvoid oops() { std::cout << std::vector<int>{}; }\\n' >>|error:" \
  "refused version|CMakeLists.txt|sed -i 's/VERSION 1\\.[0-9.]*/VERSION 1.0.0.1/'|the fourth field must be 0"; do
  IFS='|' read -r what file edit words <<<"$change"
  eval "$edit \"\$clone/\$file\""
  if run 1 "$words" "$release" --allow-modified broken; then
    log=$(kept_log)
    if [ -f "$log" ] && grep -q -- "$words" "$log"; then
      echo "a $what: status 1, \"$words\" shown, log kept"
    else
      failed "a $what: no kept log at \"$log\""
    fi
    rm -f -- "$log"
  fi
  [ ! -e broken ] || failed "a $what left a folder"
  git -C "$clone" checkout --quiet -- "$file"
done

# Made through a link to the script, with a relative OUT and a temporary
# folder whose name has a space (rpmbuild cannot unpack in one).
mkdir bin
ln -s "$release" bin/tessera-release
mkdir "$work/temporary files"
echo "release build: through a link to the program, TMPDIR with a space"
TMPDIR="$work/temporary files" run 0 "artifacts in $work/caller/rel\$" bin/tessera-release rel &&
  grep -qx "Tag: v$version" rel/*.buildinfo && [ -z "$(ls -A "$work/temporary files")" ] &&
  echo "made through a link to the program, from its tag, nothing left in TMPDIR"
# The repository's addresses are placeholders: a tagged release says, in
# one line, that its manifests are not for submission; an untagged one,
# a trial, does not.
grep -q 'placeholder addresses (https://example.org/tessera, .*not for submission' "$work/err" &&
  ! grep -q 'placeholder addresses' "$fixture/next.log" &&
  echo "a tagged release with the placeholder homepage: one line says its manifests are not for submission" ||
  failed "the placeholder homepage's line: $(grep -h placeholder "$work/err" "$fixture/next.log")"

# A release with a user's file beside it, named as a listed file and a
# line more, is not the script's to replace.
cp -a rel mixed
echo "my notes" >mixed/"$(sed -n '1s/^[0-9a-f]*  //p' rel/SHA256SUMS)"$'\nnotes'
before=$(fingerprint mixed)
run 1 "holds more than a release" "$release" mixed && [ "$(fingerprint mixed)" = "$before" ] &&
  echo "a user's file named as a listed one and a line more: refused, kept"

# Replaced through a link to its folder, which stays a link, and
# interrupted as it renames the previous release aside (strace delivers
# INT as the program makes its first rename): the swap is never cut in
# half, so the release in place is whole, old or new, and nothing is left
# beside it.
ln -s rel link-to-rel
if command -v strace >/dev/null; then
  before=$(fingerprint rel)
  actual=0
  echo "release build: replacing a release through a link, interrupted at the swap"
  strace -o /dev/null -e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:signal=INT:when=1 \
    "$release" build link-to-rel >"$work/out" 2>"$work/err" || actual=$?
  if [ "$(fingerprint rel)" = "$before" ] && [ -L link-to-rel ] && [ -z "$(find . -mindepth 1 -maxdepth 1 -name '.*')" ] &&
    [ "$(grep -vc 'cleared for the release' "$work/err")" -le 1 ]; then
    echo "replaced through a link, interrupted at its renames: status $actual, the release in place whole, nothing beside it"
  else
    failed "replaced through a link, interrupted at its renames: status $actual, $(ls -A .), output:"$'\n'"$(cat "$work/out" "$work/err")"
  fi
else
  echo "SKIPPED: replacing through a link, interrupted at the renames (needs strace)"
fi

if [ "$(id -u)" = 0 ] && command -v mount >/dev/null; then
  # A folder it cannot write in: refused before building.
  mkdir readonly
  mount -t tmpfs -o size=1m,ro tmpfs readonly
  mounts+=("$work/caller/readonly")
  run 1 "cannot write in $work/caller/readonly" "$release" readonly/rel && only_line &&
    echo "a read-only folder: refused with one line"
  run 1 "is a mount point" "$release" readonly && only_line && echo "a mount point: refused with one line"

  # A disk too small for the new release, holding part of an earlier
  # one: one line, and the earlier files as they were.
  mkdir small
  mount -t tmpfs -o size=2m tmpfs small
  mounts+=("$work/caller/small")
  mkdir small/rel
  deb=$(sed -n 's/^[0-9a-f]\{64\}  \(.*\.deb\)$/\1/p' rel/SHA256SUMS | head -1)
  cp -p rel/SHA256SUMS rel/*.buildinfo rel/"$deb" small/rel/
  before=$(fingerprint small)
  echo "release build: onto a full disk"
  run 1 "cannot write the release in $work/caller/small" "$release" small/rel && only_line &&
    [ "$(fingerprint small)" = "$before" ] && echo "a full disk: one line, the previous release whole"
else
  echo "SKIPPED: a read-only folder and a full disk (they need root to mount)"
fi
exit $status
