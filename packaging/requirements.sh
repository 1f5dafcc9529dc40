# Sourced by release.sh, verify_release.sh and check_deb.sh: whether the
# tools that packaging/tools.txt lists for a use are here.

tools_list=$(dirname "${BASH_SOURCE[0]}")/tools.txt

# tools_for USE: "command package" for every command tools.txt lists for
# USE, one a line.
tools_for() {
  awk -v use="$1" '!/^#/ && NF == 3 && $1 != "-" && index("," $3 ",", "," use ",") { print $1, $2 }' "$tools_list"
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
