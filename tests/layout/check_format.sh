#!/bin/sh
# Every C and C++ source of the tree is as clang-format (the tree's
# .clang-format) writes it. Exits 77, a skip, without clang-format.
set -eu
root="$1"
command -v clang-format >/dev/null 2>&1 || exit 77
cd "$root"
find src include tools tests python bench fuzz examples -type f \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' \) -print0 |
  xargs -0 clang-format --dry-run -Werror
