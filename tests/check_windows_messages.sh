#!/usr/bin/env bash
# A Windows message in Russian, under Wine: on a console (a pseudo-
# terminal) it leaves in one console write and reads as Russian; redirected
# to a file it is the same text in the console's code page (CP866), or in
# the ANSI code page when the process has no console, which its manifest
# makes UTF-8 (the system's own, CP1251, would be used without one). In
# Japanese, the message loses its final 。 as the English one its full
# stop.
#   check_windows_messages.sh WINE TESSERA_EXE
# Wine draws each console write between cursor hide and show sequences,
# so a message written a character at a time comes out with them between
# its letters. Exits 77 (skipped) when script(1) or the locale is missing.
set -u
wine=$1 exe=$2
command -v script >/dev/null || { echo "skipped: no script(1) to give Wine a terminal"; exit 77; }
locale -a 2>/dev/null | grep -qiE '^ru_RU\.utf-?8$' ||
  { echo "skipped: no ru_RU.UTF-8 locale (localedef -i ru_RU -f UTF-8 ru_RU.UTF-8)"; exit 77; }
locale -a 2>/dev/null | grep -qiE '^ja_JP\.utf-?8$' ||
  { echo "skipped: no ja_JP.UTF-8 locale (localedef -i ja_JP -f UTF-8 ja_JP.UTF-8)"; exit 77; }

command=$(printf '%q %q 100 >/dev/full' "$wine" "$exe")
out=$(LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8 timeout 120 script -qec "$command" /dev/null)
status=$?
[ "$status" = 1 ] || { echo "status $status, expected 1:"; printf '%s\n' "$out" | cat -v; exit 1; }

prefix='tessera: write error: '
case $out in
  *"$prefix"*) ;;
  *) echo "no \"$prefix\" in one piece:"; printf '%s\n' "$out" | cat -v; exit 1 ;;
esac
reason=${out#*"$prefix"}
reason=${reason%%$'\r'*}
case $reason in
  *$'\e'*) echo "the reason came in several writes: $(printf '%s' "$reason" | cat -v)"; exit 1 ;;
esac
# Cyrillic letters are two bytes in UTF-8, the first 0xD0 or 0xD1.
case $reason in
  *$'\xd0'* | *$'\xd1'*) echo "one console write, readable: $prefix$reason" ;;
  *) echo "the reason is not Russian text: $(printf '%s' "$reason" | cat -v)"; exit 1 ;;
esac

# Into a file, with a console and without one.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command=$(printf '%q %q 100 >/dev/full 2>%q' "$wine" "$exe" "$work/with-console")
LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8 timeout 120 script -qec "$command" /dev/null >/dev/null
LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8 timeout 120 "$wine" "$exe" 100 >/dev/full \
  2>"$work/without-console" </dev/null
for case in "with-console CP866" "without-console UTF-8"; do
  set -- $case
  text=$(iconv -f "$2" -t UTF-8 "$work/$1" | tr -d '\r')
  [ "$text" = "$prefix$reason" ] ||
    { echo "$1: \"$text\" in $2, expected \"$prefix$reason\""; exit 1; }
done
echo "into a file: the same text in CP866 with a console, in UTF-8 without one"

# In Japanese, without the sentence's final full stop.
LC_ALL=ja_JP.UTF-8 LANG=ja_JP.UTF-8 timeout 120 "$wine" "$exe" 100 >/dev/full 2>"$work/japanese" </dev/null
text=$(tr -d '\r' <"$work/japanese")
if [[ $text != "$prefix"* || $text != *[$'\x80'-$'\xff']* ]]; then
  echo "the Japanese message is not \"$prefix\" and Japanese text: $text"
  exit 1
elif [[ $text = *。 || $text = *. ]]; then
  echo "the Japanese message keeps its final full stop: $text"
  exit 1
fi
echo "in Japanese, without its final full stop: $text"
