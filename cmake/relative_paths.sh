#!/usr/bin/env bash
# A compiler launcher: relative_paths.sh SOURCE_DIR COMMAND... runs COMMAND
# with every path under SOURCE_DIR in its arguments, definitions apart,
# written relative to the current folder (the build folder). The sanitizers
# write each source file's path into the objects as the compiler was given
# it, which no prefix map reaches, so their builds would otherwise carry the
# building machine's folders. A prefix map is kept as it is, for what the
# compiler finds by itself (the build folder in the debug information), and
# followed by the same map for the relative paths.
set -eu
source_dir=$1
shift
relative=$(realpath --relative-to=. "$source_dir")
args=()
for arg in "$@"; do
  # Definitions are the program's own values (the tests' paths of the
  # programs they run), not paths the compiler reads.
  if [[ $arg == -D* ]]; then
    args+=("$arg")
    continue
  fi
  rewritten=${arg//"$source_dir"\//"$relative"/}
  if [[ $arg == -f*-prefix-map=* && $rewritten != "$arg" ]]; then
    args+=("$arg")
  fi
  args+=("$rewritten")
done
exec "${args[@]}"
