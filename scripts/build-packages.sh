#!/bin/sh
# Builds the Debian packages into build/packages/: libzuraruvovodez0 (the C
# module), libzuraru-handle0 (the C library with model handles),
# libzuraru-dev (headers, static C++ library, CMake and pkg-config files),
# zuraru (the tool), python3-zuraru, zuraru-model, and a -dbgsym package of
# debug symbols for each of the binary ones. Needs the groups build and
# packaging of scripts/setup.sh.
#
# The sources as they stand in the worktree (committed or not, without
# what .gitignore leaves out) are copied apart first, since a Debian build
# writes into its source tree and its packages beside it.
set -eu
cd "$(dirname "$0")/.."
out=build/packages
source_tree=$out/zuraru-$(dpkg-parsechangelog -S Version | sed 's/-[^-]*$//')

rm -rf "$out"
mkdir -p "$source_tree"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$source_tree"
(cd "$source_tree" && dpkg-checkbuilddeps && dpkg-buildpackage -b -uc -us -j"$(nproc)" >build.log 2>&1) || {
  tail -n 15 "$source_tree/build.log" >&2
  exit 1
}
rm -rf "$source_tree"
ls "$out"/*.deb
