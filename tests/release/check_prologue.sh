# shellcheck shell=bash
# Sourced first by the release checks, with their arguments: --help
# prints the check's opening comment; any other argument is refused
# (status 2) unless the check set check_usage, the arguments it takes;
# needs_root WHY refuses, up front, to run as another user; an interrupt
# (INT, TERM, HUP) stops every process the check started, at any depth
# (a case under timeout runs in a process group of its own), and ends it,
# status 130, its EXIT trap cleaning up.
case ${1-} in
  -h | --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0" && exit 0 ;;
esac
if [ $# -gt 0 ] && [ -z "${check_usage:-}" ]; then
  echo "${0##*/}: unknown argument $1; usage: ${0##*/} [--help]" >&2
  exit 2
fi
needs_root() {
  [ "$(id -u)" = 0 ] || { echo "${0##*/}: needs root, $*" >&2 && exit 1; }
}
descendants() {  # PID: every process under it
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}
interrupted() {
  trap '' INT TERM HUP
  local children
  children=$(descendants $$)
  # shellcheck disable=SC2086
  [ -z "$children" ] || kill -TERM $children 2>/dev/null || true
  wait 2>/dev/null || true
  exit 130
}
trap interrupted INT TERM HUP
# at_once WORK FUNCTION ITEM...: FUNCTION ITEM for every ITEM at the same
# time, the output of each kept in WORK/ITEM.out and printed in the order
# of the ITEMs once all have ended; at_once_status is 1 when any failed,
# else 0. Called as a plain command, never under if, && or ||, where bash
# would run FUNCTION with set -e switched off.
# shellcheck disable=SC2034  # at_once_status is the caller's to read
at_once() {
  local work=$1 function=$2 i
  at_once_status=0
  shift 2
  local items=("$@") pids=()
  for i in "${!items[@]}"; do
    "$function" "${items[i]}" >"$work/${items[i]}.out" 2>&1 &
    pids+=($!)
  done
  for i in "${!items[@]}"; do
    wait "${pids[i]}" || at_once_status=1
    cat "$work/${items[i]}.out"
  done
}
# record_field RECORD FIELD: the value of FIELD in the build record
# RECORD, read as the release program reads it.
record_field() {
  PYTHONPATH="$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../release" python3 -B -m tessera_release.record "$1" "$2"
}
