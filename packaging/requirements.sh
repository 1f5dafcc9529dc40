# Sourced by the scripts that build, sign and check: whether the
# tools that packaging/tools.txt lists for a use are here.

tools_list=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/tools.txt

# tools_for USE: "command package" for every command tools.txt lists for
# USE, one a line.
tools_for() {
  use=$1 awk '!/^#/ && NF == 3 && $1 != "-" && index("," $3 ",", "," ENVIRON["use"] ",") { print $1, $2 }' "$tools_list"
}

# missing_requirements [USE...]: nothing when every command listed for
# each USE (release unless given) is here; otherwise one line naming the
# packages that bring the missing ones, and what else the build needs.
missing_requirements() {
  local uses=("${@:-release}") line=
  local missing
  missing=$(for use in "${uses[@]}"; do tools_for "$use"; done | while read -r command package; do
    case $command in
      /*) [ -e "$command" ] || echo "$package" ;;
      *) command -v "$command" >/dev/null 2>&1 || echo "$package" ;;
    esac
  done | sort -u | paste -sd' ')
  [ -z "$missing" ] || line="apt-get install $missing"
  # faketime shares its clock through a POSIX semaphore in /dev/shm.
  [[ " ${uses[*]} " != *" release "* ]] || [ -w /dev/shm ] || line="${line:+$line; }a writable /dev/shm (faketime needs one)"
  [ -z "$line" ] || echo "missing: $line"
}

# Run rather than sourced (bash packaging/requirements.sh [USE...]): that
# line for this machine, and status 1 when there is one (2 for a use
# tools.txt does not know).
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  for use in "$@"; do
    [[ $use =~ ^[a-z]+$ ]] && [ -n "$(tools_for "$use")" ] || {
      echo "requirements.sh: no tool is listed for $use; the uses: $(awk '!/^#/ && NF == 3 { gsub(",", "\n", $3); print $3 }' "$tools_list" | sort -u | paste -sd' ')" >&2
      exit 2
    }
  done
  missing=$(missing_requirements "$@")
  [ -z "$missing" ] || { echo "$missing" && exit 1; }
fi
