#!/bin/sh
# The tool's manual page keeps the class characters of the help texts, and
# man shows them on a UTF-8 terminal.
#
#   check_man_page.sh PAGE
set -eu
page=$1
fail() {
  echo "$page: $1" >&2
  exit 1
}

grep -q '帐 号 币' "$page" || fail "the class characters of the help are missing"
if grep -n '???' "$page" >&2; then fail "characters were lost as ???"; fi

command -v man >/dev/null || exit 0
shown=$(LANG=C.UTF-8 LC_ALL=C.UTF-8 MANWIDTH=100 man -l "$page" 2>&1)
printf '%s\n' "$shown" | grep -q '帐 号 币' || fail "man -l does not show the class characters"
if printf '%s\n' "$shown" | grep -n '???' >&2; then fail "man -l shows ???"; fi
