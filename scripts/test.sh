#!/bin/sh
# Builds and runs the whole test suite on a fresh machine: installs the
# packages, then the release build with its tests, then the packaging check
# (install, consumer examples, Debian package), then the sanitizer builds,
# then a minute of every fuzz target (all at once, one core each), then the
# Windows builds: the 64-bit module with its tests under Wine, and the
# 32-bit module with its tests (scripts/test-windows32.sh, last, since it
# installs the 32-bit Wine).
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --workflow --preset release
./scripts/test-packaging.sh
cmake --workflow --preset asan
cmake --workflow --preset tsan
./scripts/fuzz.sh 60
cmake --workflow --preset windows-x64
# The 32-bit module builds without Wine; its tests need the 32-bit Wine.
cmake --preset windows-x86
cmake --build --preset windows-x86
./scripts/test-windows32.sh
