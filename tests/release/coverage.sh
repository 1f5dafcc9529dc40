#!/usr/bin/env bash
# How much of the release program (release/tessera_release) the fast suite
# reaches, and the fast suite with the release checks named: the lines and
# branches of each module, and the lines missed, for the suite alone and
# then for both. A developer's tool, not run by CI; it needs Debian's
# python3-coverage. Every process of Debian's python3 (the release
# program's) started with the environment measures itself (a
# sitecustomize.py on PYTHONPATH), the program in a check's clone or a
# verification's rebuild too, counted as this checkout's file of the
# same name: so run it on a committed tree, the fixture built from it. A process run in a chroot or with a cleared
# environment (env -i) is not measured. The checks read
# TESSERA_RELEASE_FIXTURE as ever and run side by side, each into a log
# kept in the run's folder, which the last line names.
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

work=$(mktemp -d)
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
measured() {  # RC COMMAND...
  COVERAGE_PROCESS_START=$1 PYTHONPATH=$work/site${PYTHONPATH:+:$PYTHONPATH} "${@:2}"
}

status=0
# Debian's own interpreter, whose python3-coverage the suite's process
# imports, whatever python3 PATH finds first.
measured "$work/fast.rc" env -u PYTHONUNBUFFERED /usr/bin/python3 -B -m unittest discover -s tests/release -p "test_*.py" \
  >"$work/logs/fast.log" 2>&1 || { status=1 && echo "the fast suite failed: $work/logs/fast.log" >&2; }
checks=("$@") pids=()
for check in "${checks[@]}"; do
  measured "$work/checks.rc" bash "tests/release/$check" >"$work/logs/$check.log" 2>&1 </dev/null &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  check=${checks[i]}
  if wait "${pids[i]}"; then echo "$check: passed"; else status=1 && echo "$check: FAILED, $work/logs/$check.log"; fi
done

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
