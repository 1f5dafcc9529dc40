#!/usr/bin/env bash
# How much of the release program (release/tessera_release) the fast suite
# reaches, and the fast suite with the release checks named: the lines and
# branches of each module, and the lines missed, for the suite alone and
# then for both. A developer's tool, not run by CI; it needs Debian's
# python3-coverage. It measures HEAD (and refuses to while
# release/tessera_release has changes HEAD lacks, whose lines the report
# would misplace), in a temporary clone with one commit added: the
# entry's -S removed, so that Python reads site, whose sitecustomize.py
# on PYTHONPATH makes every process of Debian's python3 started with the
# environment measure itself. The program is measured as it runs, but for site being read;
# the program in a check's clone or a verification's rebuild is measured
# too, every file counted as this checkout's of the same name. With
# checks named, the fixture is built from that clone, measured with the
# checks, and given to them as TESSERA_RELEASE_FIXTURE; the checks run
# there side by side, each into a log kept in the run's folder, which the
# last line names. A process run in a chroot or with a cleared
# environment (env -i) is not measured. The clone, the fixture and their
# agents are removed on every exit; the caller's checkout is only read.
#   tests/release/coverage.sh [check_release.sh ...]
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/../.."
repository=$PWD
case ${1-} in
  -h | --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0" && exit 0 ;;
esac
for check; do
  [ -f "tests/release/$check" ] || { echo "coverage.sh: no check tests/release/$check" >&2 && exit 2; }
done
command -v python3-coverage >/dev/null || { echo "coverage.sh: needs python3-coverage" >&2 && exit 1; }
# The report shows HEAD's lines against this checkout's files.
if [ -n "$(git status --porcelain -- release/tessera_release)" ]; then
  echo "coverage.sh: release/tessera_release has changes HEAD lacks, which the measurement of HEAD would not match; commit them" >&2
  exit 2
fi

# Each step a job of its own process group (an interrupt of this script
# stops every process of it, and none starts with interrupts ignored, as
# a test of interrupts needs), waited for, so that an interrupt is taken
# at once: spawn LOG COMMAND...
set -m
spawn() {
  "${@:2}" >"$1" 2>&1 </dev/null &
  pids+=($!)
}
work=$(mktemp -d)
tree=$work/tree fixture=$work/fixture pids=()
# The clone and the fixture are not kept: the data and the logs are.
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  [ ${#pids[@]} = 0 ] || wait "${pids[@]}" 2>/dev/null || true
  [ ! -d "$fixture/gnupg" ] || gpgconf --homedir "$fixture/gnupg" --kill all 2>/dev/null || true
  cd /
  rm -rf "$tree" "$fixture"
}
trap cleanup EXIT
trap 'trap - EXIT; cleanup; rm -rf "$work"; echo "coverage.sh: interrupted" >&2; exit 130' INT TERM HUP
mkdir "$work/site" "$work/fast" "$work/checks" "$work/logs"
# A program run as another user with the environment kept measures itself too.
chmod 755 "$work" "$work/site"
chmod 1777 "$work/fast" "$work/checks"
cat >"$work/site/sitecustomize.py" <<'EOF'
try:
    import coverage
except ImportError:  # another Python than the one python3-coverage is for
    pass
else:
    coverage.process_startup()
EOF
# The package wherever it is imported from; combined, a clone's files are
# this checkout's.
rc() {  # DATA_FOLDER
  cat <<EOF
[run]
branch = True
parallel = True
sigterm = True
source_pkgs = tessera_release
data_file = $1/coverage
disable_warnings = module-not-imported, no-data-collected, module-not-measured
[paths]
source =
    $repository/release/tessera_release
    */release/tessera_release
[report]
show_missing = True
skip_empty = True
EOF
}
rc "$work/fast" >"$work/fast.rc"
rc "$work/checks" >"$work/checks.rc"
# A command run as env "${fast[@]}" COMMAND... (or checks_measured) measures
# itself, and is that process, which an interrupt can stop.
site=$work/site${PYTHONPATH:+:$PYTHONPATH}
fast=(PYTHONPATH="$site" COVERAGE_PROCESS_START="$work/fast.rc")
checks_measured=(PYTHONPATH="$site" COVERAGE_PROCESS_START="$work/checks.rc")

git clone --quiet --no-local --no-checkout "$repository" "$tree"
git -C "$tree" checkout --quiet --detach "$(git rev-parse HEAD)"
sed -i 's/ -S "\$0"/ "$0"/' "$tree/release/tessera-release"
if grep -q -e ' -S ' "$tree/release/tessera-release" || git -C "$tree" diff --quiet; then
  echo "coverage.sh: release/tessera-release no longer starts Python with -S as this script knows" >&2
  exit 1
fi
git -C "$tree" -c user.name=coverage -c user.email=coverage@invalid commit --quiet -am "the entry reads site"
cd "$tree"

status=0
# Debian's own interpreter, whose python3-coverage the suite's process
# imports, whatever python3 PATH finds first.
spawn "$work/logs/fast.log" env -u PYTHONUNBUFFERED "${fast[@]}" /usr/bin/python3 -B -m unittest discover -s tests/release \
  -p "test_*.py"
wait "${pids[0]}" || { status=1 && echo "the fast suite failed: $work/logs/fast.log" >&2; }
pids=()
grep '^Ran ' "$work/logs/fast.log" || true
checks=("$@")
if [ ${#checks[@]} != 0 ]; then
  echo "building the fixture from the clone"
  spawn "$work/logs/fixture.log" env "${checks_measured[@]}" bash tests/release/fixture.sh "$fixture"
  wait "${pids[0]}" || { pids=() && echo "coverage.sh: the fixture could not be built: $work/logs/fixture.log" >&2 && exit 1; }
  pids=()
fi
for check in "${checks[@]}"; do
  spawn "$work/logs/$check.log" env TESSERA_RELEASE_FIXTURE="$fixture" "${checks_measured[@]}" bash "tests/release/$check"
done
for i in "${!pids[@]}"; do
  check=${checks[i]}
  if wait "${pids[i]}"; then echo "$check: passed"; else status=1 && echo "$check: FAILED, $work/logs/$check.log"; fi
done
pids=()

report() {  # TITLE DATA_FOLDER...
  echo "== $1"
  mkdir "$work/$1.combined"  # combine takes the files named as its own data file
  python3-coverage combine --quiet --keep --rcfile="$work/fast.rc" --data-file="$work/$1.combined/coverage" "${@:2}"
  python3-coverage report --rcfile="$work/fast.rc" --data-file="$work/$1.combined/coverage"
}
report fast "$work/fast"
[ ${#checks[@]} = 0 ] || report fast+checks "$work/fast" "$work/checks"
echo "data and logs in $work"
exit $status
