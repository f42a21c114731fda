#!/bin/sh
# Builds the libFuzzer targets (preset "fuzz") and runs each of them for the
# given number of seconds, all at the same time, one core each.
#
#   scripts/fuzz.sh SECONDS [TARGET...]
#
# Targets: recognize, model_load, hostile_model, rejection_load (the
# rejection data beside a model), image_read (the library's image reader,
# run with a cap on single allocations so that an image that is decoded
# beyond the reader's size limits counts as a crash), field_read (the field
# reader, with the same cap).
#
# Each target starts from its committed seeds (fuzz/corpus/<target>/) and
# from what earlier runs found (build/fuzz/corpus/<target>/, which grows).
# An input that crashes a target or breaks one of its checks is kept in
# build/fuzz/crashers/<target>/; the log of each run is in
# build/fuzz/logs/<target>.log. Exits with 1 when any target failed.
#
# FUZZ_SEED=N makes each run explore the same inputs (libFuzzer's -seed),
# as the test suite does; without it every run takes a new seed.
#
# To keep a crasher as a regression test, fix the fault and copy the file
# into fuzz/corpus/<target>/: the test suite replays that folder.
set -eu
cd "$(dirname "$0")/.."

all_targets="recognize model_load hostile_model rejection_load image_read field_read"

usage() {
  echo "usage: $0 SECONDS [TARGET...]" >&2
  echo "targets: $all_targets" >&2
  exit 2
}

[ $# -ge 1 ] || usage
seconds=$1
shift
case "$seconds" in
  '' | *[!0-9]*) echo "$0: SECONDS must be a whole number, not '$seconds'" >&2; usage ;;
esac
case "${FUZZ_SEED:-1}" in
  '' | *[!0-9]*) echo "$0: FUZZ_SEED must be a whole number, not '$FUZZ_SEED'" >&2; exit 2 ;;
esac
[ $# -gt 0 ] || set -- $all_targets
for target in "$@"; do
  case " $all_targets " in
    *" $target "*) ;;
    *) echo "$0: unknown target '$target'" >&2; usage ;;
  esac
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_BUILD_JOBS:-4}"

out=build/fuzz
# The longest input each target reads: a bitmap; a short header and a body;
# a small image file.
max_len() {
  case "$1" in
    recognize) echo 2048 ;;
    image_read | field_read) echo 16384 ;;
    rejection_load) echo 16384 ;;
    *) echo 4096 ;;
  esac
}
# The largest image the reader accepts (4096 x 4096) takes 64 MiB at 32 bits
# a pixel; twice that in one allocation means the limits were not applied.
extra_flags() {
  case "$1" in
    image_read | field_read) echo "-malloc_limit_mb=128" ;;
  esac
}

for target in "$@"; do
  mkdir -p "$out/corpus/$target" "$out/crashers/$target" "$out/logs"
  echo "fuzzing $target for $seconds s" >&2
  # A single input that runs for 10 s counts as a hang.
  "$out/fuzz/${target}_fuzzer" \
    -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=10 -print_final_stats=1 $(extra_flags "$target") \
    ${FUZZ_SEED:+-seed="$FUZZ_SEED"} \
    -artifact_prefix="$out/crashers/$target/" \
    "$out/corpus/$target" "fuzz/corpus/$target" >"$out/logs/$target.log" 2>&1 &
  echo $! >"$out/logs/$target.pid"
done

failed=""
for target in "$@"; do
  pid=$(cat "$out/logs/$target.pid")
  rm -f "$out/logs/$target.pid"
  if wait "$pid"; then status=0; else status=$?; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$target.log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    echo "$target: ${runs:-?} runs, no failure" >&2
  else
    failed="$failed $target"
    echo "$target: FAILED (exit status $status) after ${runs:-?} runs; input kept in $out/crashers/$target/" >&2
    tail -n 40 "$out/logs/$target.log" >&2
  fi
done
[ -z "$failed" ] || { echo "fuzz targets failed:$failed" >&2; exit 1; }
