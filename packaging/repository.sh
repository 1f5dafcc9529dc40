# What make_apt_repo.sh and make_rpm_repo.sh share, sourced by both after
# they set:
#   me          the script's name, for its messages
#   use         its row of packaging/tools.txt (apt, rpm)
#   packages    the extended regular expression of its packages' names
#   tree        that of every path a repository it made holds, from its top
#   ours_file   a file of such a repository, and ours_line, a line of it
# and before they call, in this order:
#   repository_arguments "$@"  --sign KEYID [--] OUT RELEASE_DIR...: key,
#                              out, parent, releases (from the caller's folder)
#   repository_start           the tools, the key (fingerprint, and
#                              signing_time of packaging/openpgp.sh),
#                              OUT checked, a work folder with the pool
#   take_releases [EPOCH]      each release's packages into $work/pool, by
#                              SHA256SUMS; epoch_of[name], and epoch, the newest
#                              of theirs and EPOCH (the published repository's)
#   take_published FILE HASH   a package of OUT's into the pool, by its hash
#   stage                      the new tree's folder beside OUT: $staging
#   publish                    $staging into OUT's place
# Exit status of the scripts: 0 made; 1 refused or failed; 2 a usage error.

fail() {
  echo "$me: $*" >&2
  exit 1
}
usage() {
  [ -z "${2:-}" ] || echo "$me: $2" >&2
  echo "usage: $me --sign KEYID [--] OUT RELEASE_DIR..." >&2
  exit "$1"
}
# A name from the caller's folder, made absolute; the x keeps a name's own
# trailing newlines from $( ).
from_caller() {
  local name
  case $1 in
    '') usage 2 "an empty name" ;;
    /*) name=$(readlink -m -- "$1" && echo x) ;;
    *) name=$(readlink -m -- "$PWD/$1" && echo x) ;;
  esac
  printf '%s' "${name%$'\nx'}"
}

repository_arguments() {
  key=
  local operands=() release
  while [ $# -gt 0 ]; do
    case $1 in
      --sign=*) key=${1#--sign=} ;;
      --sign)
        [ $# -ge 2 ] || usage 2 "--sign needs a key"
        key=$2
        shift ;;
      -h | --help)
        echo "usage: $me --sign KEYID [--] OUT RELEASE_DIR..."
        echo "Writes the signed $use repository of the releases into OUT."
        exit 0 ;;
      --) shift && operands+=("$@") && break ;;
      -*) usage 2 "unknown option $1" ;;
      *) operands+=("$1") ;;
    esac
    shift
  done
  [ -n "$key" ] || usage 2 "--sign KEYID is needed: the repository is taken only signed"
  [ ${#operands[@]} -ge 2 ] || usage 2 "an OUT and at least one RELEASE_DIR are needed"
  [ ! -L "${operands[0]}" ] || [ -e "${operands[0]}" ] || fail "${operands[0]} is a link to nothing"
  out=$(from_caller "${operands[0]}" && echo x) && out=${out%x}
  [ "$out" != / ] || fail "OUT cannot be /"
  parent=${out%/*}
  parent=${parent:-/}
  releases=()
  for release in "${operands[@]:1}"; do
    release=$(from_caller "$release" && echo x) && releases+=("${release%x}")
  done
}

# A repository the script made: its marker line, and nothing in it, at
# any depth, but the folders and plain files the script writes.
ours() {
  local path kind
  [ -f "$1/$ours_file" ] && grep -qxF -- "$ours_line" "$1/$ours_file" || return 1
  while IFS= read -r -d '' path; do
    kind=${path%% *} path=${path#* }
    [[ $kind = [df] && $path =~ $tree ]] || return 1
  done < <(find "$1" -mindepth 1 -printf '%y %P\0')
}

repository_start() {
  # shellcheck source=packaging/requirements.sh
  . "$(dirname "${BASH_SOURCE[0]}")/requirements.sh"
  # shellcheck source=packaging/openpgp.sh
  . "$(dirname "${BASH_SOURCE[0]}")/openpgp.sh"
  local missing
  missing=$(missing_requirements "$use" openpgp)
  [ -z "$missing" ] || fail "$missing"
  secret_key "$key"
  if [ -e "$out" ] || [ -L "$out" ]; then
    [ -d "$out" ] || fail "$out exists and is not a folder"
    [ -z "$(ls -A -- "$out")" ] || ours "$out" ||
      fail "$out is not empty and not a repository made by $me (or holds files it does not make); name a new or empty folder"
    # It is replaced by a rename in its own folder, which a mount point
    # cannot take, nor a sticky folder another user's entry.
    if [ "$(stat -c %d -- "$out")" != "$(stat -c %d -- "$parent")" ] || mountpoint -q -- "$out" 2>/dev/null; then
      fail "$out is a mount point; name a folder inside it"
    fi
    [ ! -k "$parent" ] || [ -O "$out" ] || [ "$(id -u)" = 0 ] ||
      fail "$out belongs to another user in a folder only its owner may rename in"
  fi
  work=$(mktemp -d) || fail "cannot make a temporary folder in ${TMPDIR:-/tmp}"
  staging= old=
  trap repository_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
  mkdir "$work/pool"
}
# On any failure or interrupt: OUT put back if it was set aside, and
# everything the script made removed.
repository_cleanup() {
  [ -z "$staging" ] || rm -rf -- "$staging"
  if [ -n "$old" ] && [ -e "$old" ]; then
    if [ ! -e "$out" ]; then mv -T -- "$old" "$out"; else rmdir -- "$old" 2>/dev/null || true; fi
  fi
  rm -rf -- "$work"
}

# take FILE NAME HASH WHERE: FILE, a plain file of that hash, into the
# pool under NAME; a name taken twice must be the same bytes.
take() {
  [ -f "$1" ] && [ ! -L "$1" ] || fail "$4: $2 is not a plain file"
  [[ $2 =~ $packages ]] || fail "$4: $2 is not a name of tessera's packages"
  [ "$(sha256sum <"$1" | cut -d' ' -f1)" = "${3,,}" ] || fail "$4: $2 is not the file its hash says"
  if [ -e "$work/pool/$2" ]; then
    cmp -s -- "$1" "$work/pool/$2" || fail "$4: $2 differs from the package of that name already in the repository"
  else
    cp -- "$1" "$work/pool/$2"
  fi
}
take_published() { take "$out/$1" "${1##*/}" "$2" "$out"; }

# Each release's packages, by the names and hashes of its SHA256SUMS,
# whose signature, if it has one, must be the key's.
take_releases() {
  local release hash name found release_epoch records
  declare -gA epoch_of=()
  epoch=${1:-0}
  for release in "${releases[@]}"; do
    [ -d "$release" ] && [ -f "$release/SHA256SUMS" ] || fail "$release is not a release folder (no SHA256SUMS)"
    if [ -e "$release/SHA256SUMS.asc" ]; then
      by_the_key "$release/SHA256SUMS.asc" "$release/SHA256SUMS" ||
        fail "$release: SHA256SUMS.asc is not a good signature of SHA256SUMS by $key"
    else
      echo "$me: $release has no SHA256SUMS.asc; its packages are taken by their hashes alone" >&2
    fi
    records=("$release"/*.buildinfo)
    [ ${#records[@]} = 1 ] && [ -f "${records[0]}" ] || fail "$release holds no one .buildinfo record"
    release_epoch=$(sed -n 's/^Source-Date-Epoch: \([0-9]*\)$/\1/p' "${records[0]}" | head -1)
    [ -n "$release_epoch" ] || fail "$release has no record with its Source-Date-Epoch"
    # A time after the clock would make the repository not valid yet.
    [ "$release_epoch" -le "$(date +%s)" ] || fail "$release's record dates it after the current time"
    [ "$release_epoch" -le "$epoch" ] || epoch=$release_epoch
    found=0
    while read -r hash name; do
      name=${name#\*}
      [[ $name =~ $packages ]] || continue
      take "$release/$name" "$name" "$hash" "$release"
      epoch_of[$name]=$release_epoch
      found=$((found + 1))
    done < <(tr -d '\r' <"$release/SHA256SUMS")
    [ $found -gt 0 ] || fail "$release lists no package for $use in SHA256SUMS"
  done
}

stage() {
  mkdir -p -- "$parent" 2>/dev/null || fail "cannot make $parent"
  staging=$(mktemp -d -- "$parent/.tessera-$use.XXXXXX") || fail "cannot write in $parent"
}
publish() {
  chmod -R u=rwX,go=rX "$staging"
  if [ -d "$out" ]; then
    chmod --reference="$out" -- "$staging"
    chown --reference="$out" -- "$staging" 2>/dev/null || true
  fi
  # From here on the swap is not interrupted: OUT is whole, old or new.
  trap '' INT TERM HUP
  if [ -e "$out" ]; then
    old=$(mktemp -d -- "$parent/.tessera-$use-previous.XXXXXX") || fail "cannot write in $parent"
    mv -T -- "$out" "$old" || fail "cannot replace $out"
  fi
  mv -T -- "$staging" "$out" || fail "cannot put the repository in $out"
  staging=
  if [ -n "$old" ] && ! rm -rf -- "$old" 2>/dev/null; then
    echo "$me: the previous repository could not all be removed; what is left is in $old" >&2
  fi
  old=
}
