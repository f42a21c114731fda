#!/bin/sh
# The PE tables of the Windows module, read with objdump -p:
#   - the file format of the architecture built (pei-x86-64 or pei-i386);
#   - exports: the module name zuraruVovodez.dll, ordinal base 1, exactly
#     ZurIziZeduvAllocMem, ZurIziZeduvFreeMem and ZurIziZeduvRecog at the
#     ordinals 1, 2 and 3, undecorated;
#   - imports: system DLLs only (KERNEL32, msvcrt, USER32), no MinGW runtime
#     DLL, and from USER32 only the two functions of the error report.
#
#   check_pe_tables.sh <objdump> <zuraruVovodez.dll> <pei-x86-64|pei-i386>
set -eu
[ $# -eq 3 ] || { echo "usage: $0 <objdump> <dll> <format>" >&2; exit 2; }
objdump=$1
dll=$2
format=$3

dump=$("$objdump" -p "$dll")
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Compares what was found with what is expected, both as lines.
expect() {
  what=$1
  found=$2
  expected=$3
  if [ "$found" = "$expected" ]; then
    echo "$what:"
    echo "$found" | sed 's/^/  /'
  else
    fail "$what"
    echo "  found:"
    echo "$found" | sed 's/^/    /'
    echo "  expected:"
    echo "$expected" | sed 's/^/    /'
  fi
}
# The lines of the block that starts with a line matching $1, up to the next
# empty line, without the heading.
block() {
  echo "$dump" | awk -v heading="$1" '
    found && /^[[:space:]]*$/ { exit }
    found { print }
    $0 ~ heading { found = 1 }'
}

echo "$dump" | grep -q "file format $format\$" || fail "file format is not $format"

expect "export name" "$(echo "$dump" | awk '$1 == "Name" && NF == 3 { print $NF }')" "zuraruVovodez.dll"
expect "ordinal base" "$(echo "$dump" | awk '$1 == "Ordinal" && $2 == "Base" { print $3 }')" "1"
# "[   n] Name": n is the ordinal minus the base.
expect "exports by ordinal" \
  "$(block '^\[Ordinal/Name Pointer\] Table' | sed 's/^[[:space:]]*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/' |
    awk '{ print $1 + 1, $2 }' | sort -n)" \
  "$(printf '%s\n' '1 ZurIziZeduvAllocMem' '2 ZurIziZeduvFreeMem' '3 ZurIziZeduvRecog')"
expect "export address table" \
  "$(block '^Export Address Table -- Ordinal Base' | sed -n 's/.*+base\[ *\([0-9]*\)\].*/\1/p')" \
  "$(printf '%s\n' 1 2 3)"

expect "imported DLLs" \
  "$(echo "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort)" \
  "$(printf '%s\n' kernel32.dll msvcrt.dll user32.dll)"
expect "imports from USER32" \
  "$(echo "$dump" | awk '
      /DLL Name:/ { in_user32 = tolower($NF) == "user32.dll"; next }
      in_user32 && /^[[:space:]]*$/ { in_user32 = 0 }
      in_user32 && $1 != "vma:" { print $NF }' | sort)" \
  "$(printf '%s\n' MessageBeep MessageBoxA)"

if [ "$failures" -ne 0 ]; then
  echo "check_pe_tables: $failures failed"
  exit 1
fi
echo "check_pe_tables: $dll passed"
