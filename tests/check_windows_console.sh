#!/usr/bin/env bash
# A Windows message on a console, under Wine in a pseudo-terminal: it
# leaves in one console write, and a Russian reason reads as Russian.
#   check_windows_console.sh WINE TESSERA_EXE
# Wine draws each console write between cursor hide and show sequences,
# so a message written a character at a time comes out with them between
# its letters. Exits 77 (skipped) when script(1) or the locale is missing.
set -u
wine=$1 exe=$2
command -v script >/dev/null || { echo "skipped: no script(1) to give Wine a terminal"; exit 77; }
locale -a 2>/dev/null | grep -qiE '^ru_RU\.utf-?8$' ||
  { echo "skipped: no ru_RU.UTF-8 locale (localedef -i ru_RU -f UTF-8 ru_RU.UTF-8)"; exit 77; }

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
