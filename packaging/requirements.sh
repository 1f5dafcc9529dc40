# Sourced by release.sh and verify_release.sh: what a release build runs,
# as "command:Debian package" pairs, checked before anything is built.

release_tools=(cmake:cmake ninja:ninja-build g++:g++ i686-w64-mingw32-g++-posix:g++-mingw-w64-i686-posix
  i686-w64-mingw32-windres:binutils-mingw-w64-i686 objcopy:binutils strip:binutils
  dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file gzip:gzip tar:tar python3:python3
  wixl:wixl msibuild:msitools faketime:faketime git:git sha256sum:coreutils)

# Prints nothing when every tool is here; otherwise one line naming the
# packages that bring the missing ones, and what else the build needs.
missing_requirements() {
  local pair missing=()
  for pair in "${release_tools[@]}" "$@"; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || missing+=("${pair#*:}")
  done
  local line=
  [ ${#missing[@]} = 0 ] || line="apt-get install $(printf '%s\n' "${missing[@]}" | sort -u | paste -sd' ')"
  # faketime shares its clock through a POSIX semaphore in /dev/shm.
  [ -w /dev/shm ] || line="${line:+$line; }a writable /dev/shm (faketime needs one)"
  [ -z "$line" ] || echo "missing: $line"
}
