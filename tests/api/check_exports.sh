#!/bin/sh
# The module must export exactly the three C functions, undecorated.
set -eu
module="$1"
exported=$(nm -D --defined-only "$module" | awk '$2 ~ /^[TtWDBRV]$/ {print $3}' | sort)
expected=$(printf '%s\n' ZurIziZeduvAllocMem ZurIziZeduvFreeMem ZurIziZeduvRecog)
if [ "$exported" != "$expected" ]; then
  echo "unexpected exports of $module:"
  echo "$exported"
  exit 1
fi
echo "exports: $(echo $exported)"
