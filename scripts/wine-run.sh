#!/bin/sh
# Runs a Windows program under Wine, headless, for the tests of the Windows
# builds (CMake's cross-compiling emulator):
#
#   scripts/wine-run.sh win64|win32 program.exe [arguments...]
#
# The program runs in a Wine prefix of the project's own under the temporary
# folder, one per user and architecture, created on first use (a few seconds,
# about 0.7 GB). DISPLAY is unset so that a message box that is not replaced
# by a test returns at once instead of waiting for a click, and
# WINEDLLOVERRIDES keeps Wine from offering to download Mono or Gecko.
#
# The wineserver and Wine's helper processes (services, explorer, ...)
# outlive the program. Started by the program itself they would inherit its
# output, and ctest would wait for them to exit after every test; so they are
# started here once, with their output detached, and the server stays for
# ZURARU_WINE_PERSIST seconds (default 60) after the last program ends.
#
# Environment: ZURARU_WINEPREFIX (the prefix to use), ZURARU_WINE (the Wine
# loader), ZURARU_WINE_HANG_SECONDS (see the end), WINEDEBUG (default
# fixme-all: Wine's errors stay visible).
set -eu

usage() {
  echo "usage: $0 win64|win32 program.exe [arguments...]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
arch=$1
shift

# Debian installs the 64-bit loader as /usr/lib/wine/wine64 and the 32-bit one
# (package wine32:i386) as /usr/lib/wine/wine; its /usr/bin/wine falls back
# to the 64-bit loader when the 32-bit one is missing, which cannot run a
# 32-bit program. Elsewhere "wine" runs both.
debian_wine=/usr/lib/wine
case $arch in
  win64)
    if [ -x "$debian_wine/wine64" ]; then
      default_loader=$debian_wine/wine64
    else
      default_loader=$(command -v wine64 || command -v wine || true)
    fi
    ;;
  win32)
    if [ -x "$debian_wine/wine" ]; then
      default_loader=$debian_wine/wine
    elif [ -x "$debian_wine/wine64" ]; then
      default_loader=""
    else
      default_loader=$(command -v wine || true)
    fi
    ;;
  *) usage ;;
esac
loader=${ZURARU_WINE:-$default_loader}
if [ -z "$loader" ]; then
  if [ "$arch" = win32 ]; then
    echo "$0: the 32-bit Wine is not installed (Debian: dpkg --add-architecture i386 and wine32:i386)" >&2
  else
    echo "$0: Wine is not installed (Debian: wine and wine64)" >&2
  fi
  exit 127
fi

if [ -n "${ZURARU_WINEPREFIX:-}" ]; then
  WINEPREFIX=$ZURARU_WINEPREFIX
  mkdir -p "$WINEPREFIX"
else
  # Wine refuses a prefix that another user owns; the parent is private so
  # that nobody else can put one in its place.
  prefixes=${TMPDIR:-/tmp}/zuraru-wine-$(id -u)
  mkdir -p -m 700 "$prefixes"
  if [ -L "$prefixes" ] || [ ! -O "$prefixes" ]; then
    echo "$0: $prefixes is a link or belongs to another user; set ZURARU_WINEPREFIX" >&2
    exit 1
  fi
  chmod 700 "$prefixes"
  WINEPREFIX=$prefixes/$arch
  mkdir -p "$WINEPREFIX"
fi
WINEARCH=$arch
WINEDLLOVERRIDES="mscoree,mshtml="
WINEDEBUG=${WINEDEBUG:-fixme-all}
export WINEPREFIX WINEARCH WINEDLLOVERRIDES WINEDEBUG
unset DISPLAY WAYLAND_DISPLAY

# The first program of a batch starts the server and the helpers; the others,
# started in parallel by ctest, wait for it on the lock. A running server
# makes "wineserver -p" exit with a nonzero status at once.
start_wine_session() {
  if wineserver "-p${ZURARU_WINE_PERSIST:-60}" </dev/null >/dev/null 2>&1 9>&-; then
    # wineboot creates or updates the prefix and starts the helpers.
    if ! "$loader" wineboot </dev/null >"$WINEPREFIX/zuraru-wineboot.log" 2>&1 9>&-; then
      echo "$0: wineboot failed in $WINEPREFIX; see $WINEPREFIX/zuraru-wineboot.log" >&2
      return 1
    fi
  fi
}
if command -v flock >/dev/null 2>&1; then
  exec 9>"$WINEPREFIX.lock"
  flock 9
  start_wine_session
  flock -u 9
  exec 9>&-
else
  start_wine_session
fi

# A test program takes well under a second. Now and then Wine fails to start
# it, in one of two ways, each seen once in a full test run and never in
# reruns: it hangs before the program prints anything, waiting on the
# wineserver; or the loader cannot map the shared user data into the new
# process and says so ("failed to map the shared user data") before the
# program runs. Those two symptoms, and only those, are retried: a run
# killed after ZURARU_WINE_HANG_SECONDS (default 30) without a byte of
# output, or one that printed nothing but that message of the loader, is
# started again, twice at most. Every other result, a failure or a hang
# after some output among them, is the program's own.
hang_seconds=${ZURARU_WINE_HANG_SECONDS:-30}
output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
attempt=1
while :; do
  status=0
  timeout "$hang_seconds" "$loader" "$@" </dev/null >"$output" 2>"$errors" || status=$?
  if [ "$status" -eq 124 ] && [ ! -s "$output" ] && [ "$attempt" -lt 3 ]; then
    echo "$0: $1 hung inside Wine for $hang_seconds s without any output; starting it again" >&2
    attempt=$((attempt + 1))
    continue
  fi
  if [ "$status" -ne 0 ] && [ ! -s "$output" ] && grep -q "failed to map the shared user data" "$errors" &&
    [ "$attempt" -lt 3 ]; then
    echo "$0: Wine could not start $1 (failed to map the shared user data); starting it again" >&2
    attempt=$((attempt + 1))
    continue
  fi
  break
done
cat "$output"
cat "$errors" >&2
exit "$status"
