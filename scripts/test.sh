#!/bin/sh
# Builds and runs the whole test suite on a fresh machine: installs the
# packages, then the release build with its tests, then the sanitizer builds.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --workflow --preset release
cmake --workflow --preset asan
cmake --workflow --preset tsan
