#!/bin/sh
# CI runs the README's two opening commands, read from the README itself
# (.ci/run --list): the scripts they name exist, the second is the test
# suite, and a README whose opening holds another command is refused
# rather than run in part.
#
#   ci_commands_test.sh SOURCE_DIR
set -eu
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

commands=$("$source/.ci/run" --list)
printf '%s\n' "$commands"
[ "$(printf '%s\n' "$commands" | wc -l)" -eq 2 ] || fail "expected two commands"
for script in $(printf '%s\n' "$commands" | grep -o '\./scripts/[A-Za-z0-9_.-]*' | sort -u); do
  [ -x "$source/$script" ] || fail "$script, which the README runs, is not an executable script"
done
printf '%s\n' "$commands" | sed -n 2p | grep -q '^\./scripts/test\.sh\( \|$\)' || fail "the second command is not the test suite"

# The same .ci/run in a copy whose README opens with a third command.
mkdir -p "$work/tree/.ci"
cp "$source/.ci/run" "$work/tree/.ci/run"
awk '/^## / && !added { print "    ./scripts/other.sh"; print ""; added = 1 } { print }' "$source/README.md" >"$work/tree/README.md"
if "$work/tree/.ci/run" --list >/dev/null 2>&1; then
  fail "a README that opens with three commands is not refused"
fi

[ "$failures" -eq 0 ]
