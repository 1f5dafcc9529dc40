# The fixture of check_apt_repo.sh and check_rpm_repo.sh, which source it
# first, from the repository's top, with $me their name. It gives die,
# whose message names the caller; failed, for a check that failed, which
# sets $status (0 until then) to 1; $work, a new folder of the caller's
# own, removed at exit, never across a mount, once the web server
# ($server) is stopped and cleanup_extra, a no-op unless the caller
# redefines it, has run; make_releases, the keys and the two releases; and
# serve, the web server.

die() {
  echo "FAILED: $me: $*" >&2
  exit 1
}
status=0
failed() {
  echo "FAILED: $*" >&2
  status=1
}

work=$(mktemp -d)
server=
# A caller with more to undo first, such as a mount in $work, redefines it.
cleanup_extra() { :; }
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  cleanup_extra
  # Never into a mount that could not be undone.
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

# make_releases: a throw-away key "release", older than the releases so
# that it signs at their time, and another, "other", for the repositories
# that must be refused (GNUPGHOME in $work); then two releases signed with
# the first, built from clones of HEAD: $work/first of this version
# ($version) and $work/second of the next ($next), whose commit adds its
# line to the changes, of the same date, since a repository dated after
# the clock would be refused.
make_releases() {
  export GNUPGHOME=$work/gnupg
  mkdir -m 700 "$GNUPGHOME"
  for name in release other; do
    gpg --batch --faked-system-time 20200101T000000 --passphrase '' \
      --quick-gen-key "tessera $name <$name@invalid>" rsa3072 sign never 2>/dev/null
  done

  version=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt)
  IFS=. read -r major minor patch _ <<<"$version"
  next=$major.$minor.$((patch + 1)).0
  git clone --quiet --no-local "$PWD" "$work/clone"
  git -C "$work/clone" checkout --quiet --detach "$(git rev-parse HEAD)"
  "$work/clone/release/tessera-release" build --untagged --sign release@invalid "$work/first" >"$work/first.log" 2>&1 ||
    die "the first release failed: $(tail -3 "$work/first.log")"
  sed -i "s/^  VERSION $version\$/  VERSION $next/" "$work/clone/CMakeLists.txt"
  awk -v next_version="$next" '!done && /^[0-9]/ { print next_version, $2, "The next version, for the upgrade check."; done = 1 } 1' \
    packaging/changes.txt >"$work/clone/packaging/changes.txt"
  git -C "$work/clone" -c user.name=check -c user.email=check@invalid commit --quiet -am "tessera $next"
  "$work/clone/release/tessera-release" build --untagged --sign release@invalid "$work/second" >"$work/second.log" 2>&1 ||
    die "the second release failed: $(tail -3 "$work/second.log")"
}

# serve FOLDER: a web server of FOLDER on the loopback address only, on a
# port of its own ($port); its process id is $server, which the clean-up
# stops.
serve() {
  python3 -u -m http.server --bind 127.0.0.1 --directory "$1" 0 >"$work/server.log" 2>&1 &
  server=$!
  port=
  for _ in $(seq 50); do
    port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$work/server.log")
    [ -z "$port" ] || return 0
    sleep 0.1
  done
  die "the local server did not start: $(cat "$work/server.log")"
}
