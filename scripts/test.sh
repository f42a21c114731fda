#!/bin/sh
# Builds and runs the whole test suite on a fresh machine: the release build
# with its tests, then the packaging check (install, consumer examples,
# Debian packages), then the sanitizer builds, then a minute of every fuzz
# target (all at once, one core each, from a fixed seed so that a run
# fails only on what it is given, not on a new random path), then the
# Windows builds: the 64-bit
# module with its tests under Wine, and the 32-bit module with its tests
# (scripts/test-windows32.sh, last, since it installs the 32-bit Wine).
# Each group of packages is installed just before the first step that
# needs it, so that a failure shows early and cheaply.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh build test
cmake --workflow --preset release
./scripts/setup.sh packaging
./scripts/test-packaging.sh
cmake --workflow --preset asan
cmake --workflow --preset tsan
FUZZ_SEED=1 ./scripts/fuzz.sh 60
./scripts/setup.sh windows
cmake --workflow --preset windows-x64
# The 32-bit module builds without Wine; its tests need the 32-bit Wine.
cmake --preset windows-x86
cmake --build --preset windows-x86
./scripts/test-windows32.sh
