#!/usr/bin/env bash
# The fixture's signed, tagged release (tests/release/fixture.sh), end to
# end: gpgv accepts SHA256SUMS.asc against the release key (and not the
# other); osslsigncode verify -CAfile accepts Tessera.exe, the one in the
# zip, the one in the MSI, and the MSI (and refuses them against another
# authority); the source archive unpacks to tessera-<version>/ with NEWS
# and builds with the plain commands into a command that prints braced
# GUIDs; the Windows command suite passes under Wine with the signed
# Tessera.exe as the program under test; the signed MSI installs that
# Tessera.exe, which runs, and uninstalls, under Wine. tessera-release
# verify --key on the release, against the fixture's twin: verified, the
# tag's signature good; a changed byte in SHA256SUMS.asc, a signature or
# a signed file, a link for a signature, and another key, each NOT
# verified (exit 1), naming it; an absent signature, cannot verify (exit
# 2) before any rebuild. The OpenPGP module on keys of several parts is
# test_openpgp.py's.
#   tests/release/check_signed_release.sh
# Wine runs in a prefix of the check's own. That the twin, signed alike,
# is the same bytes is check_reproducible.sh's; that a rebuild attaching
# the published signatures is too, check_verify_release.sh's.
# Exit status: 0 every check passed; 1 one failed, or a tool is missing.
set -euo pipefail
# shellcheck source=tests/release/check_prologue.sh
. "$(dirname "$(readlink -f "$0")")/check_prologue.sh" "$@"
export LC_ALL=C
me=check_signed_release.sh
cd "$(dirname "$(readlink -f "$0")")/../.."
repository=$PWD

# Every tool is installed by CI, so a missing one is a failure.
missing=()
for pair in git:git gpg:gnupg gpgv:gpgv gpgconf:gnupg openssl:openssl osslsigncode:osslsigncode \
  faketime:faketime msiextract:msitools msiinfo:msitools wine:wine wineserver:wine winepath:wine \
  python3:python3 cmake:cmake ctest:cmake ninja:ninja-build timeout:coreutils cmp:diffutils; do
  command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "FAILED: $me: missing: apt-get install $(printf '%s\n' "${missing[@]}" | sort -u | paste -sd' ')" >&2
  exit 1
fi

failures=()
failed() {
  echo "FAILED: $*" >&2
  failures+=("${1%%:*}")
}
passed=0
ok() {
  echo "ok: $*"
  passed=$((passed + 1))
}
shown() { tail -n "${2:-15}" -- "$1" | sed 's/^/  /' >&2; }
die() {
  echo "FAILED: $me: $*" >&2
  exit 1
}

work=$(mktemp -d)
pool=
wine_server=
cleanup() {
  # The rebuilds write into the folder until they end, each under a time limit.
  [ -z "$pool" ] || wait "$pool" 2>/dev/null || true
  [ ! -d "$work/wine" ] || WINEPREFIX=$work/wine wineserver -k 2>/dev/null || true
  # By its process too, wherever Wine put its socket.
  [ -z "$wine_server" ] || kill "$wine_server" 2>/dev/null || true
  [ -z "$wine_server" ] || wait "$wine_server" 2>/dev/null || true
  [ ! -d "$work/fixture-gnupg" ] || gpgconf --homedir "$work/fixture-gnupg" --kill all 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Every temporary file of the builds, and a kept failed rebuild, go with it.
mkdir "$work/tmp"
export TMPDIR=$work/tmp

# The fixture's signed release of the tagged commit, its keys and its
# authorities; the Windows build in a clone of the check's own.
# shellcheck source=tests/release/fixture.sh
. tests/release/fixture.sh
fixture_in "$work"
signed=$fixture/current pki=$fixture/pki
clone=$work/clone
git clone --quiet --no-local "$fixture/clone" "$clone"
git -C "$clone" checkout --quiet --detach "$commit"
verify=$clone/release/tessera-release
guid_line=$clone/tests/support/guid_line.ere
re() { printf '%s' "$1" | sed 's/[][\.*^$+?(){}|/]/\\&/g'; }
gpg --batch --export "$key" >"$work/key.gpg"
gpg --batch --export "$other_key" >"$work/other-key.gpg"
mkdir -m 700 "$work/gpgv-home"

record=$signed/tessera-$version.buildinfo
msi=tessera-$version-win32.msi zip=tessera-$version-win32.zip
for expected in "Tag: v$(re "$version")" "Checksums-Signature: signed, SHA256SUMS\\.asc by $key" "Authenticode: signed .*"; do
  grep -qx -- "$expected" "$record" ||
    failed "the signed release's record: $(grep "^${expected%%:*}: " "$record" || echo "no ${expected%%:*}"), not /$expected/"
done
for name in Tessera.exe.p7s "$msi.p7s"; do
  grep -q "  $name\$" "$signed/SHA256SUMS" || failed "the signed release: SHA256SUMS does not list $name"
done

# tessera-release verify --key on changed copies, against the fixture's
# twin as their rebuild, while the rest runs.
# The table, a case a line: its name, the key given, the change made in
# the copy, the status expected, the verdict's pattern, and patterns
# other lines must match.
flip() {  # FILE: its middle byte, turned into another
  local offset byte
  offset=$(($(stat -c %s -- "$1") / 2))
  byte=$(od -An -tu1 -j "$offset" -N1 -- "$1" | tr -d ' \n')
  # shellcheck disable=SC2059
  printf "\\$(printf %03o $((byte ^ 255)))" | dd of="$1" bs=1 seek="$offset" conv=notrunc status=none
}
count=$(wc -l <"$signed/SHA256SUMS")
names=() keys=() changes=() statuses=() verdicts=() lines=()
add() { names+=("$1") keys+=("$2") changes+=("$3") statuses+=("$4") verdicts+=("$5") lines+=("$(printf '%s\n' "${@:6}")"); }
add "another key" other-key.gpg ':' 1 '^NOT verified: SHA256SUMS\.asc$' '^SHA256SUMS\.asc: '
add "a byte of SHA256SUMS.asc" key.gpg 'flip SHA256SUMS.asc' 1 '^NOT verified: SHA256SUMS\.asc$' '^SHA256SUMS\.asc: '
add "as released" key.gpg ':' 0 \
  "^verified: $count of $count artifacts present and identical to a rebuild of commit $commit \\(version $(re "$version")\\), SHA256SUMS signed by $key, the key given\$" \
  '^Tessera\.exe: identical$' "^$(re "$msi"): identical\$" '^Tessera\.exe\.p7s: identical$' "^$(re "$msi").p7s: identical\$" \
  "^tag v$(re "$version"): annotated and signed, a good signature, signed by $key, the key given\$"
add "a byte of Tessera.exe.p7s" key.gpg 'flip Tessera.exe.p7s' 1 '^NOT verified: Tessera\.exe\.p7s$' '^Tessera\.exe\.p7s: '
add "the first byte of Tessera.exe.p7s" key.gpg 'printf "\x00" | dd of=Tessera.exe.p7s conv=notrunc status=none' 1 \
  '^NOT verified: Tessera\.exe\.p7s$' '^Tessera\.exe\.p7s: '
add "a byte of the signed Tessera.exe" key.gpg 'flip Tessera.exe' 1 '^NOT verified: Tessera\.exe$' '^Tessera\.exe: '
add "the MSI's signature absent" key.gpg 'rm -- "$msi.p7s"' 2 \
  "^cannot verify: the signed Windows files cannot be rebuilt without the signatures SHA256SUMS lists, and .* lacks $(re "$msi").p7s\$"
add "a link for Tessera.exe.p7s" key.gpg 'ln -sf -- "$msi.p7s" Tessera.exe.p7s' 1 '^NOT verified: Tessera\.exe\.p7s$' \
  '^Tessera\.exe\.p7s: a symbolic link \(to .*\), not a plain file; not attached$'

# The cases that pass the signatures' checks would rebuild: they compare
# with the twin instead; the rest end before any rebuild.
against_twin=("as released" "a byte of the signed Tessera.exe")
run_case() {  # INDEX
  local c=$work/case-$1 status=0 rebuilt=()
  for name in "${against_twin[@]}"; do [ "$name" != "${names[$1]}" ] || rebuilt=(--rebuilt "$fixture/twin"); done
  mkdir "$c"
  cp -a "$signed" "$c/release"
  (cd "$c/release" && eval "${changes[$1]}") || { echo setup >"$c/status" && return; }
  (cd "$c" && TMPDIR=$c timeout 600 "$verify" verify --key "$work/${keys[$1]}" "${rebuilt[@]}" "$c/release" >"$c/out" 2>"$c/err" </dev/null) ||
    status=$?
  echo $status >"$c/status"
}
at_once=8
(
  for job in "${!names[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge $at_once ]; do wait -n || true; done
    run_case "$job" &
  done
  wait
) &
pool=$!

# The signature of SHA256SUMS, with gpgv alone and a keyring of one key.
signer_of() {  # KEYRING: the fingerprint of a good signature by it, if any
  gpgv --homedir "$work/gpgv-home" --status-fd 1 --keyring "$1" -- "$signed/SHA256SUMS.asc" "$signed/SHA256SUMS" \
    2>/dev/null | awk '$2 == "VALIDSIG" { print $3 }' || true
}
if [ "$(signer_of "$work/key.gpg")" = "$key" ] && [ -z "$(signer_of "$work/other-key.gpg")" ]; then
  ok "gpgv: SHA256SUMS.asc a good signature by the key, not by the other one"
else
  failed "gpgv: SHA256SUMS.asc is not a good signature by $key alone (signed by \"$(signer_of "$work/key.gpg")\"; by the other key: \"$(signer_of "$work/other-key.gpg")\")"
fi

# Authenticode: the loose Tessera.exe, the ones the zip and the MSI
# install, and the MSI itself, against the authority and not another.
mkdir "$work/from-zip" "$work/from-msi"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$signed/$zip" "$work/from-zip" ||
  failed "authenticode: $zip does not unpack"
msiextract -C "$work/from-msi" "$signed/$msi" >/dev/null || failed "authenticode: msiextract cannot unpack $msi"
signed_files=("$signed/Tessera.exe" "$signed/$msi")
for folder in from-zip from-msi; do
  found=$(find "$work/$folder" -name Tessera.exe)
  if [ "$(grep -c . <<<"$found")" = 1 ]; then
    signed_files+=("$found")
  else
    failed "authenticode: $folder holds $(grep -c . <<<"$found") Tessera.exe, not one"
  fi
done
for file in "${signed_files[@]}"; do
  what=${file#"$work/"}
  if ! osslsigncode verify -CAfile "$pki/ca.pem" -in "$file" >"$work/osslsigncode.log" 2>&1; then
    failed "osslsigncode verify -CAfile: $what refused:" && shown "$work/osslsigncode.log" 5
  elif osslsigncode verify -CAfile "$pki/other-ca.pem" -in "$file" >/dev/null 2>&1; then
    failed "osslsigncode verify -CAfile: $what accepted against another authority too"
  else
    ok "osslsigncode verify -CAfile: $what signed by the authority's certificate"
  fi
done

# The source archive, as a distribution builds it.
archive=$signed/tessera-$version.tar.gz
mkdir "$work/source"
top=$({ tar -tzf "$archive" || true; } | cut -d/ -f1 | sort -u | paste -sd' ')
if [ "$top" != "tessera-$version" ]; then
  failed "source archive: its members are under \"$top\", not tessera-$version/"
elif ! tar -xzf "$archive" -C "$work/source" || [ ! -s "$work/source/tessera-$version/NEWS" ]; then
  failed "source archive: no NEWS in tessera-$version/"
elif ! (cd "$work/source" && cmake -S "tessera-$version" -B b -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON &&
  cmake --build b) >"$work/source.log" 2>&1; then
  failed "source archive: the plain build failed:" && shown "$work/source.log"
else
  out=$("$work/source/b/tessera" 2 2>&1) || true
  if [ "$(grep -c . <<<"$out")" = 2 ] && [ "$(grep -cxEf "$guid_line" <<<"$out")" = 2 ]; then
    ok "source archive: tessera-$version/ with NEWS; built with the plain commands, b/tessera 2 prints 2 braced GUIDs"
  else
    failed "source archive: b/tessera 2 gave: $out"
  fi
fi

# The Windows command suite, its program under test the signed
# Tessera.exe beside the tests (TESSERA_TEST_PROGRAM): the preset's build
# of the command tests alone, in the clone, which git ignores, and its
# test preset's environment. The rest of the Windows suite tests the
# build, not the signed files, and runs once, in CI's own Windows suite.
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# One persistent wineserver of the check's prefix, as CI's Windows suite
# has, so that the suite's many program starts share it and its services
# (started here, on /dev/null, not by a test whose output CTest reads),
# rather than each starting a server of its own.
mkdir "$WINEPREFIX"
wineserver -f -p </dev/null >/dev/null 2>&1 &
wine_server=$!
wineboot -i </dev/null >/dev/null 2>&1 || true
windows=$clone/build/windows
if ! (cd "$clone" && cmake --preset windows && cmake --build --preset windows --target tessera_command_tests) \
  >"$work/windows.log" 2>&1; then
  failed "Windows command suite: the windows preset did not build:" && shown "$work/windows.log"
else
  cp "$signed/Tessera.exe" "$windows/Tessera-signed.exe"
  # Its suites as the test program lists them, so that none is missed.
  suites=$(wine "$windows/tessera_command_tests.exe" --gtest_list_tests </dev/null 2>/dev/null | tr -d '\r' |
    sed -n 's/^\([A-Za-z0-9_]*\)\.$/\1/p' | paste -sd'|') || true
  if [ -z "$suites" ]; then
    failed "Windows command suite: tessera_command_tests.exe lists no tests under Wine"
  elif (cd "$clone" && TESSERA_TEST_PROGRAM=Tessera-signed.exe ctest --preset windows -R "^($suites)\\.") \
    >"$work/windows-tests.log" 2>&1; then
    ok "Windows command suite under Wine with the signed Tessera.exe: $(grep -m1 'tests passed' "$work/windows-tests.log")"
  else
    failed "Windows command suite under Wine with the signed Tessera.exe:" && shown "$work/windows-tests.log" 30
  fi
fi

# The signed MSI, installed and uninstalled in the same prefix.
code=$({ msiinfo export "$signed/$msi" Property || true; } | tr -d '\r' | sed -n 's/^ProductCode\t//p')
listed() {
  { wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code" </dev/null 2>/dev/null || true; } |
    grep -c DisplayName || true
}
msiexec() { timeout 300 wine msiexec "$1" "$(winepath -w "$signed/$msi" 2>/dev/null)" /qn </dev/null >/dev/null 2>&1; }
installed() { find "$WINEPREFIX/drive_c" -maxdepth 3 -path '*/Program Files*/Tessera/Tessera.exe'; }
msi_problems=()
[ -n "$code" ] || msi_problems+=("msiinfo reads no ProductCode")
msiexec /i || msi_problems+=("msiexec /i: status $?")
exe=$(installed)
if [ -z "$exe" ] || [ "$(grep -c . <<<"$exe")" != 1 ]; then
  msi_problems+=("not one Tessera.exe installed in Program Files: ${exe:-none}")
else
  cmp -s "$exe" "$signed/Tessera.exe" || msi_problems+=("the Tessera.exe installed is not the signed one")
  out=$(wine "$exe" 2 </dev/null 2>/dev/null | tr -d '\r') || true
  [ "$(grep -cxEf "$guid_line" <<<"$out")" = 2 ] || msi_problems+=("the installed Tessera.exe 2 gave: $out")
fi
[ "$(listed)" != 0 ] || msi_problems+=("not in the uninstall list after install")
msiexec /x || msi_problems+=("msiexec /x: status $?")
[ -z "$(installed)" ] || msi_problems+=("left behind: $(installed)")
[ "$(listed)" = 0 ] || msi_problems+=("still in the uninstall list after msiexec /x")
if [ ${#msi_problems[@]} = 0 ]; then
  ok "the signed MSI under Wine: installs the signed Tessera.exe, which prints 2 GUIDs, and uninstalls cleanly"
else
  failed "the signed MSI under Wine: $(printf '%s; ' "${msi_problems[@]}")"
fi

# The rebuilds' results.
wait "$pool" || true
pool=
for i in "${!names[@]}"; do
  c=$work/case-$i problems=()
  status=$(cat "$c/status" 2>/dev/null || echo "none (it did not run)")
  if [ "$status" = setup ]; then
    problems+=("the change could not be made")
  else
    [ "$status" = "${statuses[i]}" ] || problems+=("status $status, expected ${statuses[i]}")
    last=$(tail -n 1 "$c/out" 2>/dev/null || true)
    grep -qE -- "${verdicts[i]}" <<<"$last" || problems+=("the last line does not match /${verdicts[i]}/")
    while IFS= read -r pattern; do
      [ -z "$pattern" ] || grep -qE -- "$pattern" "$c/out" || problems+=("no line matches /$pattern/")
    done <<<"${lines[i]}"
  fi
  if [ ${#problems[@]} = 0 ]; then
    ok "verify --key, ${names[i]}: status $status, $(cut -c1-120 <<<"$last")"
  else
    failed "verify --key, ${names[i]}: $(printf '%s; ' "${problems[@]}")output:"
    sed 's/^/  /' "$c/out" "$c/err" 2>/dev/null | grep -v ': identical$' >&2 || true
  fi
done

if [ ${#failures[@]} = 0 ]; then
  echo "signed release: all $passed checks passed in ${SECONDS}s"
  exit 0
fi
echo "FAILED: $me: ${#failures[@]} of $((passed + ${#failures[@]})) checks failed, in ${SECONDS}s" >&2
exit 1
