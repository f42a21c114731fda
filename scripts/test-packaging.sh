#!/bin/sh
# Installs the release build into a temporary prefix, builds the consumer
# examples against it with CMake and with pkg-config, runs them on the
# sample images, then builds the Debian package, installs it and runs the
# installed tool. Expects a configured and built release tree.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install build/release --prefix "$prefix" >/dev/null
samples=$(ls "$root"/samples/*.pbm)
# A raw 2048-byte bitmap for the handle example: the sample e.pbm is a
# 128 x 128 binary PBM, whose pixel bytes are the bitmap's layout.
bitmap="$work/e.bitmap"
tail -c 2048 "$root/samples/e.pbm" > "$bitmap"

echo "== consumers built with CMake"
for example in c-host handle-host cpp-host; do
  cmake -S "examples/$example" -B "$work/$example-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/$example-cmake" >/dev/null
done
"$work/c-host-cmake/c-host" "$prefix/share/zuraru/" $samples
"$work/cpp-host-cmake/cpp-host" --model "$prefix/share/zuraru/nondigit.lib" $samples
"$work/handle-host-cmake/handle-host" "$prefix/share/zuraru/nondigit.lib" "$bitmap"

echo "== consumers built with pkg-config"
for example in c-host handle-host cpp-host; do
  cp -r "examples/$example" "$work/$example-pc"
  PKG_CONFIG_PATH="$prefix/lib/pkgconfig" make -s -C "$work/$example-pc" >/dev/null
done
LD_LIBRARY_PATH="$prefix/lib" "$work/c-host-pc/c-host" "$prefix/share/zuraru/" $samples
"$work/cpp-host-pc/cpp-host" --model "$prefix/share/zuraru/nondigit.lib" $samples
LD_LIBRARY_PATH="$prefix/lib" "$work/handle-host-pc/handle-host" "$prefix/share/zuraru/nondigit.lib" "$bitmap"

echo "== Python module from the prefix"
if [ -d "$prefix"/lib/python3*/dist-packages ]; then
  PYTHONPATH=$(echo "$prefix"/lib/python3*/dist-packages) /usr/bin/python3 -c \
    'import sys, zuraru; print(zuraru.Model(sys.argv[1]).recognize(bytes(2048)).classes)' \
    "$prefix/share/zuraru/nondigit.lib"
fi

echo "== installed tool finds its own model"
env -u ZURARU_MODEL "$prefix/bin/zuraru" --version
env -u ZURARU_MODEL "$prefix/bin/zuraru" --version | grep -q "model: $prefix/share/zuraru/nondigit.lib"
env -u ZURARU_MODEL "$prefix/bin/zuraru" recognize samples

echo "== Debian package"
(cd build/release && cpack -G DEB >/dev/null)
deb=$(ls build/release/zuraru_*.deb)
dpkg-deb --info "$deb" | sed -n '/Depends/p'
if [ "$(id -u)" -eq 0 ]; then as_root=""; else as_root="sudo"; fi
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" >/dev/null
env -u ZURARU_MODEL /usr/bin/zuraru --version | grep -q "model: /usr/share/zuraru/nondigit.lib"
env -u ZURARU_MODEL /usr/bin/zuraru recognize samples
if dpkg-deb --contents "$deb" | grep 'dist-packages/zuraru' >/dev/null; then
  env -u ZURARU_MODEL /usr/bin/python3 -c \
    'import zuraru; assert str(zuraru.default_model_path()) == "/usr/share/zuraru/nondigit.lib"; zuraru.Model.default()'
fi
echo "packaging: all checks passed"
