#!/bin/sh
# scripts/wine-run.sh starts a program again only when Wine failed to start
# it: a hang before it printed anything, or the loader's message that it
# could not map the shared user data; a failure, or a hang after some
# output, is reported as it is. A stand-in Wine loader plays each case, counting its runs.
set -eu
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A wineserver that reports a running server, so no session is started.
mkdir "$work/bin"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/wineserver"
chmod +x "$work/bin/wineserver"

cat >"$work/loader" <<'LOADER'
#!/bin/sh
runs=$(cat "$COUNTER" 2>/dev/null || echo 0)
runs=$((runs + 1))
echo "$runs" >"$COUNTER"
case $CASE in
  silent-hang-once) [ "$runs" -eq 1 ] && exec sleep 10; echo "3 checks passed, 0 failed" ;;
  silent-hang-always) exec sleep 10 ;;
  failure) echo "FAIL: something"; exit 1 ;;
  hang-after-output) echo "1 checks passed"; exec sleep 10 ;;
  start-failure-once)
    if [ "$runs" -eq 1 ]; then echo "wine: failed to map the shared user data: c0000018" >&2; exit 1; fi
    echo "3 checks passed, 0 failed" ;;
  start-failure-always) echo "wine: failed to map the shared user data: c0000018" >&2; exit 1 ;;
  failure-naming-the-message) echo "FAIL: after output"; echo "failed to map the shared user data" >&2; exit 1 ;;
esac
LOADER
chmod +x "$work/loader"

failures=0
check() {  # case, expected status, expected runs, expected text in the output (none: no output)
  rm -f "$work/count"
  status=0
  out=$(CASE=$1 COUNTER=$work/count PATH="$work/bin:$PATH" ZURARU_WINE=$work/loader \
        ZURARU_WINEPREFIX=$work/prefix ZURARU_WINE_HANG_SECONDS=1 "$script" win64 program.exe 2>/dev/null) || status=$?
  runs=$(cat "$work/count")
  if [ -z "$4" ]; then seen=$([ -z "$out" ] && echo yes || echo no); else
    seen=$(printf '%s' "$out" | grep -q "$4" && echo yes || echo no); fi
  if [ "$status" -ne "$2" ] || [ "$runs" -ne "$3" ] || [ "$seen" = no ]; then
    echo "FAIL: $1: status $status (expected $2), runs $runs (expected $3), output '$out'"
    failures=$((failures + 1))
  fi
}
check silent-hang-once 0 2 "3 checks passed"
check silent-hang-always 124 3 ""
check failure 1 1 "FAIL: something"
check hang-after-output 124 1 "1 checks passed"
check start-failure-once 0 2 "3 checks passed"
check start-failure-always 1 3 ""
check failure-naming-the-message 1 1 "FAIL: after output"
[ "$failures" -eq 0 ] && echo "wine-run retries only Wine's start-up failures"
exit "$failures"
