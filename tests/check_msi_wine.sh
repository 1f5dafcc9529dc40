#!/usr/bin/env bash
# The MSI as a user meets it, under Wine in a prefix of the test's own
# (in a new folder under WORK_DIR): it installs without questions, puts its
# files in Program Files\Tessera and that folder on the system PATH, so that
# a new console elsewhere runs "tessera 2" by name; it shows in the
# uninstall list with its name, version and publisher; a newer version
# replaces it and an older one is refused; uninstalling leaves neither
# files, folder, entry nor PATH element behind, and never takes a PATH
# entry of the folder that the user had before the install.
# The MSI is made from the build tree first, by cpack.
#   check_msi_wine.sh WINE CPACK BUILD_DIR WORK_DIR VERSION VENDOR MSI_NAME
set -u
wine=$1 cpack=$2 build=$3 version=$5 vendor=$6 msi_name=$7
for tool in msiinfo msibuild wixl faketime; do
  command -v $tool >/dev/null || { echo "skipped: no $tool (apt-get install msitools wixl faketime)"; exit 77; }
done
# A folder of its own inside WORK_DIR, so that nothing already there is
# touched; it goes when the check ends.
mkdir -p "$4" && work=$(mktemp -d "$(cd "$4" && pwd)/run.XXXXXX") || { echo "cannot write in $4"; exit 1; }
trap 'rm -rf "$work"' EXIT
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/packages" >/dev/null || { echo "cpack failed"; exit 1; }
msi=$work/packages/$msi_name

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
"$wine" wineboot.exe -i </dev/null >/dev/null 2>&1
wineserver -w

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
run() { "$wine" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# PATH as its entries, one a line, sorted: Wine leaves an empty element
# behind when one is removed, which means nothing.
path_entries() {
  run reg query "$environment" /v PATH | sed -n 's/^ *PATH *REG_[A-Z_]* *//p' | tr ';' '\n' |
    grep -v '^$' | sort
}
product_code() { msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'; }
entry() { run reg query "$uninstall\\$1"; }
windows_path() { winepath -w "$1" 2>/dev/null; }

folder=
for candidate in "Program Files (x86)" "Program Files"; do
  [ -d "$WINEPREFIX/drive_c/$candidate" ] && { folder="$WINEPREFIX/drive_c/$candidate/Tessera"; break; }
done
code=$(product_code "$msi")
path_before=$(path_entries)

"$wine" msiexec /i "$(windows_path "$msi")" /qn </dev/null >/dev/null 2>&1
status=$?
[ $status = 0 ] || fail "msiexec /i: status $status"
for file in Tessera.exe LICENSE.txt README.txt; do
  [ -f "$folder/$file" ] || fail "not installed: $folder/$file"
done
windows_folder=$(windows_path "$folder")
path_entries | grep -qixF "$windows_folder\\" || fail "PATH lacks $windows_folder: $(path_entries)"

out=$(cd "$WINEPREFIX/drive_c" && run cmd /c "cd /d C:\\ && tessera 2")
lines=$(printf '%s\n' "$out" | grep -cxEf "$(dirname "$0")/support/guid_line.ere")
[ "$lines" = 2 ] || fail "tessera 2 by name from C:\\ gave: $out"

listed=$(entry "$code")
for field in "DisplayName REG_SZ Tessera" "DisplayVersion REG_SZ $version" \
  "Publisher REG_SZ $vendor" "NoModify REG_DWORD 0x1"; do
  printf '%s\n' "$listed" | tr -s ' ' | grep -qF " $field" || fail "uninstall entry lacks $field"
done

# A newer version, and the same one again as an older: the database with
# another version and product code (and so another package code).
bump() {
  local copy=$work/tessera-$2.msi upgrade
  cp "$1" "$copy"
  upgrade=$(msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^UpgradeCode\t//p')
  msibuild "$copy" \
    -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'" \
    -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_DOWNGRADE_DETECTED'" \
    -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade', '$2', 1, 'WIX_UPGRADE_DETECTED')" \
    -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMin\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade', '$2', 2, 'WIX_DOWNGRADE_DETECTED')" \
    -q "UPDATE \`Property\` SET \`Value\` = '$2' WHERE \`Property\` = 'ProductVersion'" \
    -q "UPDATE \`Property\` SET \`Value\` = '$3' WHERE \`Property\` = 'ProductCode'" \
    -s "Tessera $2" "$vendor" "Intel;1033" "$4" >&2 || fail "msibuild could not make version $2"
  [ "$(msiinfo export "$copy" Upgrade | grep -c DETECTED)" = 2 ] || fail "version $2: Upgrade rows"
  echo "$copy"
}
newer_code='{0F5C2D3E-8B1A-4C6D-9E7F-112233445566}'
newer=$(bump "$msi" 9.0.0.0 "$newer_code" '{1A2B3C4D-5E6F-4A8B-9C0D-665544332211}')
"$wine" msiexec /i "$(windows_path "$newer")" /qn </dev/null >/dev/null 2>&1
status=$?
[ $status = 0 ] || fail "upgrade to 9.0.0.0: status $status"
entry "$code" | grep -q DisplayName && fail "the older version stayed listed after the upgrade"
entry "$newer_code" | grep -q "DisplayVersion.*9.0.0.0" || fail "9.0.0.0 not listed after the upgrade"
"$wine" msiexec /i "$(windows_path "$msi")" /qn </dev/null >/dev/null 2>&1
status=$?
[ $status = 0 ] && fail "the older version installed over the newer one"
entry "$code" | grep -q DisplayName && fail "the older version is listed after it was refused"

# Tessera by name after the upgrade, from a new console elsewhere. Wine's
# msi leaves an empty element (;;) in PATH when it removes one, and Wine's
# cmd stops looking at it (a Wine fault, seen with any program): then the
# step cannot be made here, and says so.
by_name() {  # WHEN
  local raw
  raw=$(run reg query "$environment" /v PATH | sed -n 's/^ *PATH *REG_[A-Z_]* *//p')
  case ";$raw;" in
    *";;"*) echo "SKIPPED: tessera by name $1: Wine left an empty element in PATH, where its cmd stops" ;;
    *)
      out=$(cd "$WINEPREFIX/drive_c" && run cmd /c "cd /d C:\\ && tessera 2")
      [ "$(printf '%s\n' "$out" | grep -cxEf "$(dirname "$0")/support/guid_line.ere")" = 2 ] ||
        fail "tessera 2 by name $1 gave: $out" ;;
  esac
}
by_name "after the upgrade"

"$wine" msiexec /x "$(windows_path "$newer")" /qn </dev/null >/dev/null 2>&1
status=$?
[ $status = 0 ] || fail "msiexec /x: status $status"
[ -e "$folder" ] && fail "left behind: $folder ($(ls "$folder"))"
entry "$newer_code" | grep -q DisplayName && fail "still listed after msiexec /x"
path_after=$(path_entries)
[ "$path_after" = "$path_before" ] || fail "PATH after uninstall: $path_after; before: $path_before"

# A folder the user names: kept across an upgrade that names none, moved
# by one that names another, remembered, and removed with the rest.
remembered() {
  local key
  for key in 'HKLM\Software\Wow6432Node\Tessera' 'HKLM\Software\Tessera'; do
    run reg query "$key" /v InstallFolder | sed -n 's/^ *InstallFolder *REG_SZ *//p'
  done | head -1
}
installed_in() {  # WHAT FOLDER (Unix path)
  local file
  for file in Tessera.exe LICENSE.txt README.txt; do
    [ -f "$2/$file" ] || fail "$1: not installed in $2: $file"
  done
  path_entries | grep -qixF "$(windows_path "$2")\\" || fail "$1: PATH lacks $(windows_path "$2"): $(path_entries)"
}
tools=$WINEPREFIX/drive_c/Tools/Tessera other=$WINEPREFIX/drive_c/Other/Tessera
third_code='{2C4D6E8F-0A1B-4C3D-8E5F-778899AABBCC}'
third=$(bump "$msi" 10.0.0.0 "$third_code" '{3D5E7F90-1B2C-4D3E-9F60-8899AABBCCDD}')
"$wine" msiexec /i "$(windows_path "$msi")" /qn 'INSTALLFOLDER=C:\Tools\Tessera' </dev/null >/dev/null 2>&1 ||
  fail "install into C:\Tools\Tessera: status $?"
installed_in "INSTALLFOLDER=C:\Tools\Tessera" "$tools"
"$wine" msiexec /i "$(windows_path "$newer")" /qn </dev/null >/dev/null 2>&1 || fail "upgrade keeping the folder: status $?"
installed_in "an upgrade naming no folder" "$tools"
[ ! -e "$folder" ] || fail "an upgrade naming no folder installed into $folder too"
"$wine" msiexec /i "$(windows_path "$third")" /qn 'INSTALLFOLDER=C:\Other\Tessera' </dev/null >/dev/null 2>&1 ||
  fail "upgrade into C:\Other\Tessera: status $?"
installed_in "an upgrade naming another folder" "$other"
[ ! -e "$tools/Tessera.exe" ] || fail "an upgrade naming another folder left $tools/Tessera.exe"
[ "$(remembered)" = 'C:\Other\Tessera' ] || fail "the folder remembered after the move: $(remembered)"
by_name "after the upgrade into another folder"
"$wine" msiexec /x "$(windows_path "$third")" /qn </dev/null >/dev/null 2>&1 || fail "msiexec /x of 10.0.0.0: status $?"
[ ! -e "$other" ] && [ ! -e "$tools" ] || fail "left behind: $(ls -d "$other" "$tools" 2>/dev/null)"
[ -z "$(remembered)" ] || fail "the folder is still remembered after msiexec /x: $(remembered)"
[ "$(path_entries)" = "$path_before" ] || fail "PATH after the second uninstall: $(path_entries)"

# The PATH decision, taken on the system PATH in the registry: with the
# folder on it before the install in any spelling that names it, the
# install adds no entry and the uninstall leaves the user's; without it
# (or with a longer folder of the same start), the install adds one and
# the uninstall takes it. Each row is installed and uninstalled from a
# console whose environment still holds the folder, as one opened while
# Tessera was installed does, and from a fresh one; tessera runs by name
# from a new console in between. The rows start from the PATH of the
# prefix without Wine's empty elements, where its cmd would stop.
set_path() { run reg add "$environment" /v PATH /t REG_EXPAND_SZ /d "$1" /f >/dev/null; }
raw_path=$(run reg query "$environment" /v PATH | sed -n 's/^ *PATH *REG_[A-Z_]* *//p' | sed 's/;;*/;/g; s/;$//')
variable='%ProgramFiles%'
case $windows_folder in *'(x86)'*) variable='%ProgramFiles(x86)%' ;; esac
added="$windows_folder\\"
# msiexec from a batch file, which cmd reads as it is (Wine would quote
# a command line given it, and cmd does not read those quotes).
msiexec_in() {  # CONSOLE ACTION: msiexec ACTION from a console of that kind; prints its status
  local batch=$WINEPREFIX/drive_c/msiexec.cmd
  {
    [ "$1" = stale ] && printf '@set "PATH=%%PATH%%;%s\\"\r\n' "$windows_folder"
    printf '@msiexec %s "%s" /qn\r\n@exit /b %%errorlevel%%\r\n' "$2" "$(windows_path "$msi")"
  } >"$batch"
  "$wine" cmd /c 'C:\msiexec.cmd' </dev/null >/dev/null 2>&1
  echo $?
}
while IFS='|' read -r what entries adds; do
  for console in stale fresh; do
    set_path "$raw_path${entries:+;$entries}"
    before=$(path_entries)
    expected=$before
    [ "$adds" = adds ] && expected=$(printf '%s\n%s\n' "$before" "$added" | sort)
    status=$(msiexec_in $console /i)
    [ "$status" = 0 ] || fail "PATH $what, $console console: msiexec /i: status $status"
    [ "$(path_entries)" = "$expected" ] ||
      fail "PATH $what, $console console: after the install, PATH is $(path_entries | paste -sd';')"
    by_name "with PATH $what, installed from a $console console"
    status=$(msiexec_in $console /x)
    [ "$status" = 0 ] || fail "PATH $what, $console console: msiexec /x: status $status"
    [ "$(path_entries)" = "$before" ] ||
      fail "PATH $what, $console console: after the uninstall, PATH is $(path_entries | paste -sd';')"
  done
done <<ROWS
without the folder||adds
with it in the same spelling|$windows_folder\\|
with it in another case|$(tr '[:upper:]' '[:lower:]' <<<"$windows_folder")\\|
with it without the final \\|$windows_folder|
with it as $variable\\Tessera\\|$variable\\Tessera\\|
with it twice|$windows_folder\\;$windows_folder\\|
with a longer folder of the same start|${windows_folder}2\\|adds
ROWS

# The user's own Path holding the folder leaves the system PATH, which
# every user has, still in need of it.
user_environment='HKCU\Environment'
run reg add "$user_environment" /v Path /t REG_EXPAND_SZ /d "$windows_folder\\" /f >/dev/null
set_path "$raw_path"
before=$(path_entries)
status=$(msiexec_in fresh /i)
[ "$status" = 0 ] || fail "the user's Path holding the folder: msiexec /i: status $status"
[ "$(path_entries)" = "$(printf '%s\n%s\n' "$before" "$added" | sort)" ] ||
  fail "the user's Path holding the folder: after the install, the system PATH is $(path_entries | paste -sd';')"
status=$(msiexec_in fresh /x)
[ "$status" = 0 ] || fail "the user's Path holding the folder: msiexec /x: status $status"
[ "$(path_entries)" = "$before" ] ||
  fail "the user's Path holding the folder: after the uninstall, the system PATH is $(path_entries | paste -sd';')"
run reg delete "$user_environment" /v Path /f >/dev/null
set_path "$raw_path"

# A folder named at the first install, whose PATH entry the user had
# without the final \: the upgrade that names none finds it too, in the
# folder it remembers, and adds none.
set_path "$raw_path;C:\\Tools\\Tessera"
before=$(path_entries)
"$wine" msiexec /i "$(windows_path "$msi")" /qn 'INSTALLFOLDER=C:\Tools\Tessera' </dev/null >/dev/null 2>&1 ||
  fail "C:\Tools\Tessera on PATH: install into it: status $?"
"$wine" msiexec /i "$(windows_path "$newer")" /qn </dev/null >/dev/null 2>&1 ||
  fail "C:\Tools\Tessera on PATH: the upgrade naming no folder: status $?"
[ "$(path_entries)" = "$before" ] ||
  fail "C:\Tools\Tessera on PATH: after the upgrade naming no folder, PATH is $(path_entries | paste -sd';')"
by_name "with C:\Tools\Tessera on PATH, after the upgrade"
"$wine" msiexec /x "$(windows_path "$newer")" /qn </dev/null >/dev/null 2>&1 || fail "C:\Tools\Tessera on PATH: msiexec /x: status $?"
[ "$(path_entries)" = "$before" ] ||
  fail "C:\Tools\Tessera on PATH: after the uninstall, PATH is $(path_entries | paste -sd';')"
set_path "$raw_path"

[ $failures = 0 ] && echo "installed, used by name, upgraded, refused a downgrade, removed cleanly;" \
  "a named folder kept, moved by an upgrade that names another, and removed;" \
  "the system PATH given the folder where it lacked it, also from a console that had it, and left as" \
  "the user had it, with the folder on it in four spellings, twice, or only in the user's Path," \
  "and a named folder's entry without its final \\ found again by an upgrade"
exit $((failures > 0))
