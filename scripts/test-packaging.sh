#!/bin/sh
# Checks what users get, from two trees: the release build installed into a
# temporary prefix, and the Debian packages (scripts/build-packages.sh)
# unpacked into a scratch root. Against each, the consumer examples (of the
# C module, the handle library and the C++ interface) and the README's C
# and C++ examples (with its CMakeLists.txt and its pkg-config lines as
# they stand) are built with CMake and with pkg-config and run (and one
# against a Leptonica that comes as a CMake package), and
# the installed tool and Python module find their own model and give the
# release build's outputs and the golden records. The packages must pass
# lintian, the C libraries must not pull in the trainer's font libraries,
# the development package must bring what its files need, and nothing
# installed may name the folder it was built in.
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

# The Nth fenced block (from 1) of LANGUAGE in the README's section on
# using the library; fails when there is none.
readme_block() {
  awk -v fence="\`\`\`$1" -v wanted="$2" '/^## / { inside = ($0 == "## Using the library") }
    inside && $0 == fence { code = 1; ++count; next } /^```/ { code = 0 } inside && code && count == wanted { print; found = 1 }
    END { exit !found }' README.md
}

# The README's command lines that build a host through pkg-config.
readme_pkg_config_lines() {
  awk '/^## / { inside = ($0 == "## Using the library") }
    inside && /^    (cc|c\+\+) .*pkg-config/ { sub(/^    /, ""); print }' README.md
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

  echo "== $name: the README's examples, built as it shows"
  # Its CMakeLists.txt and its pkg-config lines, as they stand, with its C
  # example as main.c and each C++ example (bitmaps; an image file through
  # zuraru/image.hpp) as main.cpp.
  pkg_config_lines=$(readme_pkg_config_lines)
  [ "$(printf '%s\n' "$pkg_config_lines" | grep -c .)" -eq 2 ]
  c_line=""
  for example in 1 2; do
    hosts="$out/readme-$example"
    mkdir -p "$hosts"
    readme_block cmake 1 >"$hosts/CMakeLists.txt"
    readme_block c 1 >"$hosts/main.c"
    readme_block cpp "$example" >"$hosts/main.cpp"
    # The README's code compiles without a warning.
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Wextra -Werror -fsyntax-only $(pkg-config --cflags zuraru) "$hosts/main.c"
    # shellcheck disable=SC2046
    c++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only $(pkg-config --cflags zuraru++) "$hosts/main.cpp"
    cmake -S "$hosts" -B "$hosts/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$hosts/cmake" >/dev/null
    (cd "$hosts" && printf '%s\n' "$pkg_config_lines" | while IFS= read -r line; do sh -c "$line" || exit 1; done)
    for build in "$hosts" "$hosts/cmake"; do
      line=$(LD_LIBRARY_PATH="$libdir" "$build/c-host" "$prefix/share/zuraru/")
      [ -z "$c_line" ] || [ "$line" = "$c_line" ]
      c_line=$line
    done
  done
  # The bitmap example's exact pipeline gives the C module's answer; the
  # image example gives the tool's, on a PNG file.
  expected_image=$(awk -F '\t' '$1 == "samples/zhang.png" { split($2, classes, " "); print classes[1] " confidence " $3 }' \
    "$work/expected.txt")
  for build in "$out/readme-1" "$out/readme-1/cmake"; do
    cpp_line=$("$build/cpp-host" "$model" | head -n 1)
    echo "$c_line / $cpp_line"
    exact_confidence=${cpp_line##*exact pipeline: confidence }
    [ "${c_line##*confidence }" = "${exact_confidence%)}" ]
  done
  for build in "$out/readme-2" "$out/readme-2/cmake"; do
    image_line=$("$build/cpp-host" "$model" "$root/samples/zhang.png")
    echo "$image_line / tool: $expected_image"
    [ "$image_line" = "$expected_image" ]
  done
  unset PKG_CONFIG_PATH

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

echo "== install: a host whose Leptonica is a CMake package"
# The installed library names no Leptonica target of the building machine's
# own: a host with Leptonica's CMake package (a build of Leptonica from
# source) links it too. A stand-in package over the system's Leptonica.
mkdir -p "$work/leptonica-package"
cat >"$work/leptonica-package/LeptonicaConfig.cmake" <<EOF
add_library(leptonica SHARED IMPORTED)
set_target_properties(leptonica PROPERTIES IMPORTED_LOCATION "$(pkg-config --variable=libdir lept)/liblept.so"
  INTERFACE_INCLUDE_DIRECTORIES "$(pkg-config --variable=includedir lept)")
EOF
hosts="$work/install/readme-2"
cmake -S "$hosts" -B "$hosts/cmake-leptonica-package" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DLeptonica_DIR="$work/leptonica-package" >/dev/null
cmake --build "$hosts/cmake-leptonica-package" >/dev/null
"$hosts/cmake-leptonica-package/cpp-host" "$prefix/share/zuraru/nondigit.lib" "$root/samples/zhang.png"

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
arch_libdir="$libdir/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
# libzuraru-dev brings what its files need: the packages of the pkg-config
# modules that zuraru++ requires (which the CMake package finds too), and
# pkg-config, through which the CMake package finds Leptonica where it has
# no CMake package of its own (as in Debian 12).
dev_depends=$(dpkg-deb -f build/packages/libzuraru-dev_*.deb Depends | tr ',' '\n' | sed 's/^ *//; s/[ :].*//')
needed=$(dpkg -S "$(command -v pkg-config)" | cut -d: -f1)
for module in $(PKG_CONFIG_PATH="$arch_libdir/pkgconfig" pkg-config --print-requires zuraru++ | cut -d' ' -f1); do
  needed="$needed $(dpkg -S "$(pkg-config --path "$module")" | cut -d: -f1)"
done
for package in $needed; do
  if ! printf '%s\n' "$dev_depends" | grep -qx "$package"; then
    echo "libzuraru-dev does not depend on $package, which its CMake or pkg-config files need" >&2
    exit 1
  fi
done
check_tree packages "$packaged" "$arch_libdir" "$libdir/python3/dist-packages"

echo "== nothing installed names the folder it was built in"
if grep -rl "$root" "$prefix" "$work/unpacked"; then
  exit 1
fi
echo "packaging: all checks passed"
