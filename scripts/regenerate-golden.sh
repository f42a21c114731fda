#!/bin/sh
# Rewrites the golden records, tests/golden/*.txt, from the sample images,
# the bitmaps that tests/golden/write_golden.cpp draws, the shipped model
# (with its rejection data, for the verdicts) and the synthetic one, with
# the reference implementation. Run it only when the recognizer's outputs
# are meant to change; `git diff tests/golden` then shows which bitmaps'
# records and verdicts did.
#
#   ./scripts/regenerate-golden.sh
set -eu
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release --target zuraru_write_golden
build/release/tests/zuraru_write_golden .
git --no-pager diff --stat -- tests/golden
