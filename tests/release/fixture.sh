#!/usr/bin/env bash
# The releases that the release checks read, built once per CI run, so
# that no check builds what another has built:
#   gnupg/       a GnuPG home with two throw-away keys made in 2020,
#                release@invalid, which signs, and other@invalid
#   pki/         a throw-away authority (ca.pem), another (other-ca.pem),
#                and a code-signing certificate of the first, signer.p12,
#                with its password in password
#   clone/       a clone of HEAD with a commit on it that adds the
#                release key to KEYS, tagged v<version>, the tag signed
#                with the release key
#   current/     the release of that tag, SHA256SUMS signed with the
#                release key and the Windows files with signer.p12
#   twin/        the same release built again, from another clone (made
#                with core.autocrlf=true, in a path with a space), some
#                seconds later, under another locale and umask, with
#                other compilers and flags in the environment, a relative
#                OUT from another folder, an empty SOURCE_DATE_EPOCH and
#                its TMPDIR (its build folders) on a tmpfs, where the
#                first builds in the fixture's folder; twin.log, what its
#                build said, and current.log the first's, each beginning
#                "TMPDIR on <file system>"
#   next-clone/  the clone with a commit of the next version on top, whose
#                changes line has the same date, untagged
#   next/        its release, built --untagged, signed with the release key
#   facts        version, next, commit, key and other_key, as NAME=VALUE
#   tests/release/fixture.sh FOLDER
# FOLDER must be new or empty; one holding a whole fixture (facts is
# written last) is left as it is. Sourced, it gives fixture_in WORK: the
# fixture of TESSERA_RELEASE_FIXTURE where that is set, else one built in
# WORK/fixture, as $fixture, its facts set as variables, and GNUPGHOME a
# copy of its keys in WORK/fixture-gnupg.
# Exit status: 0 made or whole; 1 a build failed; 2 a usage error.

fixture_build() {  # FOLDER
  local folder=$1 repository version next major minor patch _
  repository=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../.." && pwd)
  if [ -f "$folder/facts" ]; then return 0; fi
  if [ -e "$folder" ] && [ -n "$(ls -A -- "$folder")" ]; then
    echo "fixture.sh: $folder is neither new, empty nor a whole fixture" >&2
    return 1
  fi
  mkdir -p -- "$folder"
  chmod 755 "$folder"  # the checks' other user reads the clone and the releases
  (
    set -euo pipefail
    cd "$folder"
    fail() {
      echo "fixture.sh: $*" >&2
      exit 1
    }
    export GNUPGHOME=$folder/gnupg
    mkdir -m 700 gnupg pki
    for who in 'tessera release <release@invalid>' 'tessera other <other@invalid>'; do
      gpg --batch --faked-system-time 20200101T000000 --passphrase '' \
        --quick-gen-key "$who" rsa3072 sign never >>gpg.log 2>&1 || fail "gpg could not make a key: $(tail -1 gpg.log)"
    done
    fingerprint_of() { gpg --batch --with-colons --list-keys -- "$1" | awk -F: '$1 == "fpr" && !found { print $10; found = 1 }'; }
    # The authorities and the certificate, valid from 2020: Authenticode
    # signs at the release's time, which is older than today.
    (
      cd pki
      for authority in ca:"Tessera Test CA" other-ca:"Other Test CA"; do
        faketime 2020-01-01 openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -keyout "${authority%%:*}.key" \
          -out "${authority%%:*}.pem" -subj "/CN=${authority#*:}" \
          -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign
      done
      faketime 2020-01-01 openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
        -subj "/CN=Tessera Test Code Signing"
      printf '%s\n' basicConstraints=CA:false keyUsage=critical,digitalSignature extendedKeyUsage=codeSigning >signer.ext
      faketime 2020-01-01 openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -set_serial 1 -days 3650 \
        -extfile signer.ext -out signer.pem
      echo "throw-away $$" >password
      openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out signer.p12 -passout file:password
    ) >pki.log 2>&1 || fail "openssl could not make the certificates: $(tail -3 pki.log)"
    sign=(--sign release@invalid --authenticode "$folder/pki/signer.p12" --authenticode-password-file "$folder/pki/password")

    version=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' "$repository/CMakeLists.txt")
    twin_clone="$folder/a folder with a much longer name/clone"
    git clone --quiet --no-local "$repository" clone
    git -C clone checkout --quiet --detach "$(git -C "$repository" rev-parse HEAD)"
    # KEYS holds the release key, as a project's holds its own, in a
    # commit on HEAD of a fixed date, from which the releases are built.
    {
      printf '\n  %s\n\n' "$(fingerprint_of release@invalid)"
      gpg --batch --armor --export --export-options export-minimal release@invalid
    } >>clone/KEYS
    GIT_AUTHOR_DATE=2020-01-02T00:00:00Z GIT_COMMITTER_DATE=2020-01-02T00:00:00Z \
      git -C clone -c user.name="Tessera Check" -c user.email=check@invalid commit --quiet -am "KEYS holds the release key"
    commit=$(git -C clone rev-parse HEAD)
    git -c core.autocrlf=true -c advice.detachedHead=false clone --quiet --no-local "$folder/clone" "$twin_clone"
    # Each clone's commit tagged as a release is, whatever tags it took;
    # the tag signed, as a releaser's is.
    for clone in "$folder/clone" "$twin_clone"; do
      git -C "$clone" checkout --quiet --detach "$commit"
      git -C "$clone" tag -l | xargs -r git -C "$clone" tag -d >/dev/null
      git -C "$clone" -c user.name="Tessera Check" -c user.email=check@invalid \
        tag -s -u release@invalid "v$version" -m "tessera $version" 2>/dev/null || fail "git cannot sign the tag"
    done
    # The first release builds in a folder of the fixture's, the twin on
    # a tmpfs of its own (its TMPDIR, and so its build folders): no figure
    # a file system gives may reach an artifact. Each log's first line
    # names the file system.
    mkdir tmp
    echo "release build: the fixture's release of $version, signed"
    (echo "TMPDIR on $(stat -f -c %T tmp)" && TMPDIR=$folder/tmp LC_ALL=C.UTF-8 \
      clone/release/tessera-release build "${sign[@]}" current) >current.log 2>&1 ||
      fail "the release failed: $(tail -5 current.log)"
    rmdir tmp
    sleep 3
    echo "release build: the fixture's twin of it, in a changed environment"
    (
      umask 0002
      export LC_ALL=en_US.UTF-8 SOURCE_DATE_EPOCH=
      export CC=clang CXX="g++ -march=haswell" CMAKE_BUILD_TYPE=Debug CMAKE_GENERATOR="Unix Makefiles"
      export CFLAGS="-O0 -g" CXXFLAGS="-O0 -g -fno-stack-protector" CPPFLAGS="-DNDEBUG=0"
      export LDFLAGS="-Wl,-z,norelro -Wl,--build-id=sha1" CPATH=$folder/nothing PYTHONPATH=$folder/nothing
      cd "$twin_clone/.."
      # A folder whose path has no space (where rpmbuild cannot build), its
      # tmpfs in a mount namespace of its own, so that it goes with it.
      tmpfs=$(mktemp -d)
      if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
        unshare --mount --propagation private -- bash -c \
          'mount -t tmpfs -o mode=1777 tmpfs "$0" && echo "TMPDIR on $(stat -f -c %T "$0")" && TMPDIR=$0 exec "$@"' \
          "$tmpfs" clone/release/tessera-release build "${sign[@]}" ../twin || { rmdir "$tmpfs"; exit 1; }
      else
        echo "TMPDIR on $(stat -f -c %T "$tmpfs") (a tmpfs needs root and unshare)"
        TMPDIR=$tmpfs clone/release/tessera-release build "${sign[@]}" ../twin || { rm -rf "$tmpfs"; exit 1; }
      fi
      rm -rf "$tmpfs"
    ) >twin.log 2>&1 || fail "the twin release failed: $(tail -5 twin.log)"

    # The next version, whose changes line has the same date, since a
    # repository dated after the clock would be refused.
    IFS=. read -r major minor patch _ <<<"$version"
    next=$major.$minor.$((patch + 1)).0
    git clone --quiet --no-local "$folder/clone" next-clone
    git -C next-clone checkout --quiet --detach "$commit"
    sed -i "s/^  VERSION $version\$/  VERSION $next/" next-clone/CMakeLists.txt
    awk -v next_version="$next" '!done && /^[0-9]/ { print next_version, $2, "The next version, for the upgrade check."; done = 1 } 1' \
      "$repository/packaging/changes.txt" >next-clone/packaging/changes.txt
    git -C next-clone -c user.name=check -c user.email=check@invalid commit --quiet -am "tessera $next"
    echo "release build: the fixture's release of the next version, $next, untagged"
    next-clone/release/tessera-release build --untagged --sign release@invalid next >next.log 2>&1 ||
      fail "the next release failed: $(tail -5 next.log)"
    gpgconf --kill all 2>/dev/null || true
    printf '%s\n' "version=$version" "next=$next" "commit=$commit" "key=$(fingerprint_of release@invalid)" \
      "other_key=$(fingerprint_of other@invalid)" >facts.new
    mv facts.new facts
  )
}

fixture_in() {  # WORK
  fixture=${TESSERA_RELEASE_FIXTURE:-$1/fixture}
  fixture_build "$fixture" || return 1
  # The keys in a GnuPG home of the caller's, so that no two checks share
  # an agent or a lock.
  export GNUPGHOME=$1/fixture-gnupg
  mkdir -m 700 "$GNUPGHOME"
  cp -r "$fixture/gnupg/pubring.kbx" "$fixture/gnupg/trustdb.gpg" "$fixture/gnupg/private-keys-v1.d" "$GNUPGHOME/"
  # The facts, as variables of the check that sourced this.
  local line name value
  # shellcheck disable=SC2034
  while IFS= read -r line; do
    [[ $line =~ ^(version|next|commit|key|other_key)=([0-9A-Za-z.]+)$ ]] || continue
    name=${BASH_REMATCH[1]} value=${BASH_REMATCH[2]}
    case $name in
      version) version=$value ;;
      next) next=$value ;;
      commit) commit=$value ;;
      key) key=$value ;;
      other_key) other_key=$value ;;
    esac
  done <"$fixture/facts"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case ${1-} in
    -h | --help) sed -n '2,/^$/{s/^# \{0,1\}//p}' "$0" && exit 0 ;;
    '' | -*) echo "usage: fixture.sh FOLDER" >&2 && exit 2 ;;
  esac
  [ $# = 1 ] || { echo "usage: fixture.sh FOLDER" >&2 && exit 2; }
  case $1 in /*) folder=$1 ;; *) folder=$PWD/$1 ;; esac
  fixture_build "$folder" || exit 1
fi
