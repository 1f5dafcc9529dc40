# shellcheck shell=bash
# The fixture of check_apt_repo.sh and check_rpm_repo.sh, which source it
# first, from the repository's top, with $me their name. It gives die,
# whose message names the caller; failed, for a check that failed, which
# sets $status (0 until then) to 1; $work, a new folder of the caller's
# own, removed at exit, never across a mount, once the web server
# ($server) is stopped and cleanup_extra, a no-op unless the caller
# redefines it, has run; make_releases, the keys and the two releases; and
# serve, the web server.

die() {
  # shellcheck disable=SC2154  # the caller's name
  echo "FAILED: $me: $*" >&2
  exit 1
}
# The caller's exit status.
# shellcheck disable=SC2034
status=0
# shellcheck disable=SC2034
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

# make_releases: the fixture's keys and releases (tests/release/fixture.sh):
# GNUPGHOME a copy of its keys, "release" and "other" (for the
# repositories that must be refused), $work/key.gpg the first's public
# key; $work/first, its signed release of
# this version ($version), and $work/second, of the next ($next), whose
# commit adds its line to the changes, of the same date; $work/clone, a
# clone whose HEAD is the second's commit, on the first's.
make_releases() {
  # shellcheck source=tests/release/fixture.sh
  . tests/release/fixture.sh
  fixture_in "$work" || die "the fixture's releases could not be made"
  # The release key, as --key gives it to the publishing commands.
  gpg --batch --export release@invalid >"$work/key.gpg"
  ln -s "$fixture/current" "$work/first"
  ln -s "$fixture/next" "$work/second"
  git clone --quiet --no-local "$fixture/next-clone" "$work/clone"
  git -C "$work/clone" checkout --quiet --detach "$(git -C "$fixture/next-clone" rev-parse HEAD)"
}

# readme_route PATH: what README.md's route writes into PATH, the lines
# of its "tee PATH <<'EOF'" up to EOF, from README's own text; and
# refused (status 1, said) where README downloads a source, .repo or
# pacman section instead, which a mirror could serve with checks turned
# off (Trusted: yes, another signed-by, gpgcheck=0, SigLevel = Never).
readme_route() {
  if grep -nE '(curl|wget)[^`]*tessera\.(sources|repo|conf)|addrepo +https?:' README.md >&2; then
    echo "README.md downloads a source file the repository serves, above" >&2
    return 1
  fi
  awk -v path="$1" 'index($0, "tee " path " ") || index($0, "tee -a " path " ") { on = 1; next } on && /^EOF$/ { exit } on' README.md
}

# a_second_on FOLDER: returns once the clock has left the second in which
# a file under FOLDER last changed. HTTP's Last-Modified counts whole
# seconds, so a repository published again within the second of the
# last publication is, to a client that asks If-Modified-Since (apt,
# pacman), not modified: a check that publishes again calls this first.
a_second_on() {
  local newest
  newest=$(find "$1" -type f -printf '%T@\n' | sort -n | tail -1)
  while [ "$(date +%s)" -le "${newest%.*}" ]; do sleep 0.1; done
}

# serve FOLDER: a web server of FOLDER on the loopback address only, on a
# port of its own ($port); its process id is $server, which the clean-up
# stops.
serve() {
  # The log made here, not by the server's redirection, which its own
  # process makes, maybe only after the first look below on a busy machine.
  : >"$work/server.log"
  python3 -u -m http.server --bind 127.0.0.1 --directory "$1" 0 >>"$work/server.log" 2>&1 &
  server=$!
  port=
  for _ in $(seq 50); do
    port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$work/server.log")
    [ -z "$port" ] || return 0
    sleep 0.1
  done
  die "the local server did not start: $(cat "$work/server.log")"
}
