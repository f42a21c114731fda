#!/bin/sh
# Checks what users get, from two trees: the release build installed into a
# temporary prefix, and the Debian packages (scripts/build-packages.sh)
# unpacked into a scratch root. Against each, the consumer examples (of the
# C module, the handle library and the C++ interface) and the README's C
# and C++ examples are built with CMake and with pkg-config and run, and
# the installed tool and Python module find their own model and give the
# release build's outputs and the golden records. The packages must pass
# lintian, the C libraries must not pull in the trainer's font libraries,
# and nothing installed may name the folder it was built in.
# Expects a configured and built release tree and the groups build, test
# and packaging of scripts/setup.sh; needs no root.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
samples=$(ls "$root"/samples/*.pbm)
env -u ZURARU_MODEL build/release/tools/zuraru recognize samples >"$work/expected.txt"
# A raw 2048-byte bitmap for the handle example: the sample e.pbm is a
# 128 x 128 binary PBM, whose pixel bytes are the bitmap's layout.
bitmap="$work/e.bitmap"
tail -c 2048 "$root/samples/e.pbm" >"$bitmap"

# The fenced block of LANGUAGE in the README's section on using the library.
readme_example() {
  awk -v fence="\`\`\`$1" '/^## / { inside = ($0 == "## Using the library") }
    inside && $0 == fence { code = 1; next } /^```/ { code = 0 } inside && code' README.md
}

# check_tree NAME PREFIX LIBDIR PYTHONDIR: every consumer against one tree.
check_tree() {
  name=$1 prefix=$2 libdir=$3 pythondir=$4
  out="$work/$name"
  model="$prefix/share/zuraru/nondigit.lib"
  mkdir -p "$out"

  echo "== $name: consumers built with CMake"
  for example in c-host handle-host cpp-host; do
    cmake -S "examples/$example" -B "$out/$example-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$out/$example-cmake" >/dev/null
  done
  "$out/c-host-cmake/c-host" "$prefix/share/zuraru/" $samples
  "$out/cpp-host-cmake/cpp-host" --model "$model" $samples
  "$out/handle-host-cmake/handle-host" "$model" "$bitmap"

  echo "== $name: consumers built with pkg-config"
  PKG_CONFIG_PATH="$libdir/pkgconfig"
  export PKG_CONFIG_PATH
  for example in c-host handle-host cpp-host; do
    cp -r "examples/$example" "$out/$example-pc"
    make -s -C "$out/$example-pc" >/dev/null
  done
  LD_LIBRARY_PATH="$libdir" "$out/c-host-pc/c-host" "$prefix/share/zuraru/" $samples
  "$out/cpp-host-pc/cpp-host" --model "$model" $samples
  LD_LIBRARY_PATH="$libdir" "$out/handle-host-pc/handle-host" "$model" "$bitmap"

  echo "== $name: the README's C and C++ examples agree"
  readme_example c >"$out/readme.c"
  readme_example cpp >"$out/readme.cpp"
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror -o "$out/readme-c" "$out/readme.c" $(pkg-config --cflags --libs zuraru)
  # shellcheck disable=SC2046
  c++ -std=c++20 -Wall -Wextra -Werror -o "$out/readme-cpp" "$out/readme.cpp" $(pkg-config --cflags --libs zuraru++) -pthread
  unset PKG_CONFIG_PATH
  c_line=$(LD_LIBRARY_PATH="$libdir" "$out/readme-c" "$prefix/share/zuraru/")
  cpp_line=$("$out/readme-cpp" "$model" | head -n 1)
  echo "$c_line / $cpp_line"
  [ "${c_line##*confidence }" = "${cpp_line##*confidence }" ]

  echo "== $name: the tool and the Python module find their own model"
  env -u ZURARU_MODEL "$prefix/bin/zuraru" --version | grep -q "^model: $model\$"
  env -u ZURARU_MODEL "$prefix/bin/zuraru" recognize samples | cmp - "$work/expected.txt"
  env -u ZURARU_MODEL PYTHONPATH="$pythondir" /usr/bin/python3 -c \
    'import sys, zuraru; assert str(zuraru.default_model_path()) == sys.argv[1], zuraru.default_model_path()' "$model"
  env -u ZURARU_MODEL PYTHONPATH="$pythondir" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q \
    -p no:cacheprovider --basetemp="$out/pytest" python/tests/test_golden.py
}

prefix="$work/prefix"
cmake --install build/release --prefix "$prefix" >/dev/null
check_tree install "$prefix" "$prefix/lib" "$(echo "$prefix"/lib/python3*/dist-packages)"

echo "== Debian packages"
./scripts/build-packages.sh >/dev/null
# These packages are not uploaded to Debian, so no bug report closes.
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs build/packages/*.deb
for library in libzuraruvovodez0 libzuraru-handle0; do
  if dpkg-deb -f build/packages/"$library"_*.deb Depends | grep -Ei 'fontconfig|freetype'; then
    echo "$library depends on the font libraries, which only the trainer needs" >&2
    exit 1
  fi
done
apt-get install --simulate ./build/packages/*.deb >/dev/null
for deb in build/packages/*.deb; do dpkg-deb -x "$deb" "$work/unpacked"; done
# The packages install under this prefix of the unpacked tree.
package_prefix=usr
packaged="$work/unpacked/$package_prefix"
libdir="$packaged/lib"
check_tree packages "$packaged" "$libdir/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" "$libdir/python3/dist-packages"

echo "== nothing installed names the folder it was built in"
if grep -rl "$root" "$prefix" "$work/unpacked"; then
  exit 1
fi
echo "packaging: all checks passed"
