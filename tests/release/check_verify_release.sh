#!/usr/bin/env bash
# tessera-release verify on a real release, in the cases that need one, a
# real repository or a rebuild: as built; signed, checked against KEYS at
# HEAD, and a line of the sums changed under that signature; a Tag of
# another commit of the repository; another commit, rebuilt; through links
# to the script and the folder, after --; interrupted during its rebuild;
# outside a repository. The rest of verify's table, the release changed a
# way a case names, is test_verify.py's, on a release made from nothing.
# Each case changes a fresh copy of a release, runs the clone's
# tessera-release verify (the committed one) on it, against REBUILT_DIR,
# a rebuild of the same commit, under a time limit, and checks the
# status, the verdict (the last line) and any lines the case names.
# Whatever the case, every run must end with exactly one verdict, the one
# its status stands for, and a "verified" must have given every file
# present its "identical" line and counted them.
#   tests/release/check_verify_release.sh RELEASE_DIR CLONE_DIR REBUILT_DIR
# RELEASE_DIR is a release built from CLONE_DIR, a clone whose HEAD is the
# release's commit and whose KEYS holds the key that signed it, which the
# table clones: its clone holds another
# commit on a branch of its own, check-verify-release-other, and a tag of
# it, check-verify-release-other-tag. Only the cases that need a rebuild of
# their own make one (another commit's, and one interrupted); CHECK_CASES=REGEX runs only
# those whose names match. Then verification as another user than the
# clone's owner, which needs root, runuser and useradd.
# Exit status: 0 every case passed, 1 one failed, 2 a usage error.
set -euo pipefail
check_usage="RELEASE_DIR CLONE_DIR REBUILT_DIR"
# shellcheck source=tests/release/check_prologue.sh
. "$(dirname "$(readlink -f "$0")")/check_prologue.sh" "$@"
export LC_ALL=C
me=check_verify_release.sh
[ $# = 3 ] || { echo "usage: $me $check_usage" >&2 && exit 2; }
release=$(cd -P -- "$1" && pwd -P)
rebuilt=$(cd -P -- "$3" && pwd -P)
die() {
  echo "FAILED: $me: $*" >&2
  exit 1
}

# The release's own names and facts; the cases name nothing else.
count=$(grep -c '^[0-9a-fA-F]\{64\} [ *]' "$release/SHA256SUMS") || die "$release/SHA256SUMS lists no artifact"
records=("$release"/*.buildinfo)
if [ ${#records[@]} != 1 ] || [ ! -f "${records[0]}" ]; then die "$release holds no one .buildinfo record"; fi
record=${records[0]##*/}
commit=$(record_field "${records[0]}" Commit)
version=$(record_field "${records[0]}" Version)
[ "$(git -C "$2" rev-parse HEAD)" = "$commit" ] || die "the HEAD of $2 is not commit $commit, which the release records"

work=$(mktemp -d)
chmod 755 "$work"  # another user reaches its home in it
trap 'rm -rf "$work"' EXIT
# A clone of its own, which the table changes, with the release's tags.
clone=$work/clone
git clone --quiet --no-local "$2" "$clone"
git -C "$clone" checkout --quiet --detach "$commit"
verify=$clone/release/tessera-release
branch=check-verify-release-other
# Another real commit of the clone, which builds other bytes, made
# without touching its work tree or HEAD.
export GIT_INDEX_FILE=$work/index
git -C "$clone" read-tree HEAD
readme=$({ git -C "$clone" show HEAD:README.md && echo "Changed after the release."; } | git -C "$clone" hash-object -w --stdin)
git -C "$clone" update-index --cacheinfo "100644,$readme,README.md"
other=$(git -C "$clone" -c user.name=check -c user.email=check@invalid commit-tree -p HEAD \
  -m "another commit" "$(git -C "$clone" write-tree)")
unset GIT_INDEX_FILE
git -C "$clone" branch -q -f "$branch" "$other"
git -C "$clone" -c user.name=check -c user.email=check@invalid tag -f -a "$branch-tag" -m other "$other" >/dev/null

# The one change a case makes in the sums, in the copy's folder: the
# first line's hash misprinted.
misprint_first() {
  awk 'NR == 1 { $0 = (substr($0, 1, 1) == "0" ? "1" : "0") substr($0, 2) } 1' SHA256SUMS >SHA256SUMS.new
  mv SHA256SUMS.new SHA256SUMS
}

# The table, a case a line: its name, the change, the status expected, a
# pattern the verdict matches, and any further checks: has, lacks (lines
# of standard output), left_nothing.
# args and run may be changed by the change; they start as the copy and
# the clone's script.
names=() changes=() statuses=() patterns=() checks=()
add() { names+=("$1") changes+=("$2") statuses+=("$3") patterns+=("$4") checks+=("${5:-}"); }
re() { printf '%s' "$1" | sed 's/[][\.*^$+?(){}|/]/\\&/g'; }
R=$(re "$record")
# Each copy is unsigned, so that its verdict is the rebuild's alone and
# says that the origin was not checked; the signed cases put the
# signature back, which is then checked against KEYS.
unchecked=", its origin not checked \\(the release is not signed, and no --key was given\\)"
signed() { cp -- "$release/SHA256SUMS.asc" .; }
verified="^verified: $count of $count artifacts present and identical to a rebuild of commit $commit \\(version $(re "$version")\\)$unchecked\$"

add "as built" ':' 0 "$verified"
add "signed, as built" 'signed' 0 \
  "^verified: $count of $count artifacts present .*, SHA256SUMS signed by [0-9A-F]{40}, a key in KEYS at [0-9a-f]{12}\$"
add "signed, a line of the sums changed" 'signed && misprint_first' 1 '^NOT verified: SHA256SUMS\.asc$' \
  'has "^SHA256SUMS\.asc: not a good signature of SHA256SUMS by the keys in KEYS at"'
add "a Tag of another commit" 'sed -i "s/^Tag: .*/Tag: $branch-tag/" "$record"' 1 "^NOT verified: $R \\(Tag\\)\$" \
  "has \"^$R: its Tag $branch-tag points at commit $other in the repository, not at $commit\\\$\""
add "another commit" 'sed -i "s/^Commit: .*/Commit: $other/" "$record" && args=("$r")' 1 '^NOT verified: ' \
  'has "^hint: .*may not be the commit the release was built from"; lacks "changed after the build"'
add "through links to the script and the folder, after --" \
  'ln -s "$verify" "$c/tessera-verify" && ln -s "$r" "$c/release-link" && run=("$c/tessera-verify" verify) && args=(--rebuilt "$rebuilt" -- "$c/release-link")' 0 "$verified"
add "interrupted during the rebuild" 'run=(bash "$work/interrupt.sh" "$verify" verify) args=("$r")' 2 '^cannot verify: interrupted$' \
  'has "^== rebuilding"; left_nothing'
add "outside a repository" \
  'mkdir "$c/no-repository" && cp -r "$clone/packaging" "$clone/release" "$c/no-repository/" && run=("$c/no-repository/release/tessera-release" verify)' 2 \
  '^cannot verify: git cannot read '

# The verifier, sent TERM a few seconds into its rebuild; what of the
# case's is still running once it has ended goes to left (TMPDIR is the
# case's folder).
cat >"$work/interrupt.sh" <<'EOF'
"$@" &
verifier=$!
until grep -q '^== rebuilding' "$TMPDIR/out" || ! kill -0 "$verifier" 2>/dev/null; do sleep 0.2; done
sleep 3
kill -TERM "$verifier"
wait "$verifier"
status=$?
pgrep -af -- "$TMPDIR/tmp" >"$TMPDIR/left" || [ $? = 1 ] || echo "pgrep (procps) could not look" >"$TMPDIR/left"
exit $status
EOF

# A case in a folder of its own: the copy, the script's temporary folders
# (a rebuild kept goes with it), its output.
run_case() {  # INDEX
  c=$work/case-$1
  r=$c/release
  mkdir "$c"
  cp -a "$release" "$r"
  rm -f -- "$r/SHA256SUMS.asc"
  args=(--rebuilt "$rebuilt" "$r") run=("$verify" verify)
  cd "$r"
  eval "${changes[$1]}" || { echo "the change failed" >"$c/setup" && return; }
  cd "$c"
  local status=0
  TMPDIR=$c timeout 300 "${run[@]}" "${args[@]}" >"$c/out" 2>"$c/err" </dev/null || status=$?
  echo "$status" >"$c/status"
}

problem() { problems+=("$*"); }
has() { grep -qE -- "$1" "$out" || problem "no line matches /$1/"; }
lacks() { ! grep -qE -- "$1" "$out" || problem "a line matches /$1/: $(grep -m1 -E -- "$1" "$out")"; }
left_nothing() {
  [ ! -s "$c/left" ] || problem "still running after it ended: $(head -c 300 "$c/left")"
  [ -z "$(find "$c" -maxdepth 1 -name 'tmp*')" ] || problem "its temporary folder is left"
}
judge() {  # INDEX: sets problems
  local i=$1 status last entry name compared
  problems=()
  c=$work/case-$i r=$c/release out=$c/out err=$c/err
  if [ -f "$c/setup" ]; then problem "the change could not be made" && return; fi
  [ -f "$c/status" ] || { problem "the case did not run" && return; }
  status=$(cat "$c/status")
  [ "$status" = "${statuses[i]}" ] || problem "status $status, expected ${statuses[i]}"
  [ "$status" != 124 ] || problem "it did not end within 300 seconds"
  last=$(tail -n 1 "$out")
  [ -z "${patterns[i]}" ] || grep -qE -- "${patterns[i]}" <<<"$last" || problem "the last line does not match /${patterns[i]}/"
  eval "${checks[i]}"
  [ "$(grep -cE '^(verified|NOT verified|cannot verify): ' "$out")" = 1 ] || problem "not exactly one verdict line"
  case $status:$last in
    "0:verified: "* | "1:NOT verified: "* | "2:cannot verify: "*) ;;
    *) problem "the last line is not the verdict of status $status" ;;
  esac
  [[ $last = "verified: "* ]] || return 0
  # A verdict of "verified" has compared every file the folder holds.
  compared=0
  shopt -s nullglob dotglob
  for entry in "$r"/*; do
    name=${entry##*/}
    [ "$name" != SHA256SUMS ] && [ "$name" != SHA256SUMS.asc ] && [[ $name != *.buildinfo ]] || continue
    compared=$((compared + 1))
    grep -qxF -- "$(printf %q "$name"): identical" "$out" || problem "verified, but $(printf %q "$name") has no \"identical\" line"
  done
  shopt -u nullglob dotglob
  [[ $last = "verified: $compared of "* ]] || problem "verified, but not \"$compared of\" the artifacts, the number present"
}

selected=()
for i in "${!names[@]}"; do
  [[ -z ${CHECK_CASES:-} || ${names[i]} =~ $CHECK_CASES ]] && selected+=("$i")
done
# Two cases rebuild, the rest compare in a second.
at_once=8
echo "verify: ${#selected[@]} cases, $at_once at a time"
for i in "${selected[@]}"; do
  case ${names[i]} in
    "another commit") echo "release build: the table's case \"another commit\", which rebuilds that commit" ;;
    "interrupted during the rebuild") echo "release build: the table's interrupted case (a few seconds of one)" ;;
  esac
done
for i in "${selected[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge $at_once ]; do wait -n || true; done
  run_case "$i" &
done
wait

status=0
for i in "${selected[@]}"; do
  judge "$i"
  if [ ${#problems[@]} = 0 ]; then
    echo "verify, ${names[i]}: $(tail -n 1 "$out" | cut -c1-150)"
  else
    status=1
    {
      echo "FAILED: verify, ${names[i]}: $(printf '%s; ' "${problems[@]}")output:"
      sed 's/^/  /' "$out" "$err" 2>/dev/null || true
    } >&2
  fi
done

# Another user than the clone's owner: git's refusal, and how to lift it.
if [ -n "${CHECK_CASES:-}" ]; then
  echo "SKIPPED: verification as another user (CHECK_CASES is set)"
elif [ "$(id -u)" = 0 ] && command -v runuser >/dev/null && command -v useradd >/dev/null; then
  id tessera-verifier >/dev/null 2>&1 || useradd --system tessera-verifier
  home=$work/verifier-home
  mkdir "$home"
  chown tessera-verifier "$home"
  as_verifier() { timeout 300 runuser -u tessera-verifier -- env -i PATH="$PATH" HOME="$home" LC_ALL=C ${TMPDIR:+TMPDIR="$TMPDIR"} "$@"; }
  log=$work/verifier.log
  echo "release build: tessera-release verify from scratch, as another user"
  actual=0
  as_verifier "$verify" verify "$release" >"$log" 2>&1 || actual=$?
  if [ $actual != 2 ] || ! tail -n 1 "$log" | grep -q 'safe.directory'; then
    echo "FAILED: verify as another user: status $actual, expected 2 and the safe.directory remedy: $(cat "$log")" >&2
    status=1
  else
    # The remedy, as the message gives it.
    as_verifier bash -c "$(tail -n 1 "$log" | sed 's/.*allow it with: //')"
    actual=0
    as_verifier "$verify" verify "$release" >"$log" 2>&1 || actual=$?
    if [ $actual = 0 ]; then
      echo "verify as another user: git's refusal shown with its remedy; allowed, $(tail -n 1 "$log" | cut -c1-40)"
    else
      echo "FAILED: verify as another user, allowed: status $actual: $(cat "$log")" >&2
      status=1
    fi
  fi
else
  echo "SKIPPED: verification as another user (needs root, runuser and useradd)"
fi
exit $status
