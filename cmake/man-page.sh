#!/bin/sh
# Writes the tool's manual page with help2man from its --help and that of
# each subcommand it lists. The program is run from PATH, so that its usage
# lines name it plainly, and with the installed model as the one it shows.
#
#   man-page.sh HELP2MAN TOOL_FOLDER INSTALLED_MODEL VERSION OUT
set -eu
help2man=$1 model=$3 version=$4 out=$5
PATH=$2:$PATH
ZURARU_MODEL=$model
export PATH ZURARU_MODEL

{
  echo "[SUBCOMMANDS]"
  zuraru --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && NF { print $1 }' | while read -r command; do
    echo ".SS zuraru $command"
    echo ".nf"
    # Backslashes and lines opening with a control character stay text.
    zuraru "$command" --help | sed -e 's/\\/\\e/g' -e "s/^[.']/\\\\\&&/"
    echo ".fi"
  done
  printf '[SEE ALSO]\nThe README of the sources, and zuraru SUBCOMMAND --help.\n'
} >"$out.include"
"$help2man" --locale=C.UTF-8 --no-info --version-string="$version" --name="recognizer for isolated characters on bank documents" \
  --include="$out.include" --output="$out" zuraru
