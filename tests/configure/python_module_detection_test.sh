#!/bin/sh
# Whether the Python module is built follows what the configure finds, every
# time it runs, unless ZURARU_BUILD_PYTHON was set to ON or OFF: a build
# folder configured before pybind11 was installed (the README's first
# command on a fresh machine) builds the module once it is, while an
# explicit OFF stays off. Configures the sources into scratch folders, with
# pybind11 hidden from CMake where a case says so.
#
#   python_module_detection_test.sh CMAKE SOURCE_DIR GENERATOR C_COMPILER CXX_COMPILER
set -eu
cmake=$1 source=$2 generator=$3 c_compiler=$4 cxx_compiler=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

hidden=-DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON
visible=-DCMAKE_DISABLE_FIND_PACKAGE_pybind11=OFF

# configure FOLDER ARGS...: a quick configure of the library alone.
configure() {
  folder=$1
  shift
  "$cmake" -S "$source" -B "$folder" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$c_compiler" -DCMAKE_CXX_COMPILER="$cxx_compiler" \
    -DZURARU_BUILD_TESTS=OFF -DZURARU_BUILD_TOOLS=OFF -DZURARU_BUILD_BENCH=OFF "$@" >"$folder.log" 2>&1
}

# The build system has the module's target (a dry run: nothing is built).
has_module() {
  "$cmake" --build "$1" --target zuraru_python -- -n >/dev/null 2>&1
}

# check NAME EXPECTED FIRST_ARGS -- SECOND_ARGS: configures one folder
# twice and says whether the second configure builds the module.
check() {
  name=$1 expected=$2
  shift 2
  first=""
  while [ "$1" != -- ]; do first="$first $1"; shift; done
  shift
  folder="$work/$name"
  # shellcheck disable=SC2086
  if ! configure "$folder" $first || ! configure "$folder" "$@"; then
    echo "FAIL $name: a configure failed"
    cat "$folder.log"
    failures=$((failures + 1))
    return
  fi
  actual="not built"
  if has_module "$folder"; then actual=built; fi
  if [ "$actual" = "$expected" ]; then
    echo "ok   $name: $actual"
  else
    echo "FAIL $name: the module is $actual, expected $expected"
    failures=$((failures + 1))
  fi
}

# Without pybind11 and the rest on this machine there is nothing to find.
configure "$work/probe" $visible
if ! has_module "$work/probe"; then
  echo "the Python module's dependencies are not all installed: nothing to check"
  exit 77
fi

check found-once-installed built $hidden -- $visible
check lost-once-removed "not built" $visible -- $hidden
check explicit-off-stays-off "not built" $visible -DZURARU_BUILD_PYTHON=OFF -- $visible
check explicit-auto-looks-again built $hidden -DZURARU_BUILD_PYTHON=OFF -- $visible -DZURARU_BUILD_PYTHON=AUTO

# An explicit ON that cannot be met stops the configure, naming what is missing.
configure "$work/explicit-on" $hidden -DZURARU_BUILD_PYTHON=ON && status=0 || status=$?
if [ "$status" -eq 0 ] || ! grep -q "pybind11-dev" "$work/explicit-on.log"; then
  echo "FAIL explicit-on-without-pybind11: the configure should fail naming pybind11-dev"
  cat "$work/explicit-on.log"
  failures=$((failures + 1))
else
  echo "ok   explicit-on-without-pybind11: refused"
fi

[ "$failures" -eq 0 ]
