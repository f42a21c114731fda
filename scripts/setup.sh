#!/bin/sh
# Installs every Debian package that the build, the tools and the tests need.
# Runs apt-get as root (through sudo when started by another user).
set -eu

packages="
  build-essential cmake ninja-build pkg-config git clang clang-format
  libgtest-dev libgmock-dev libbenchmark-dev valgrind
  libclang-rt-dev
  libeigen3-dev libleptonica-dev libpng-dev libcli11-dev nlohmann-json3-dev
  libfreetype-dev libfontconfig-dev libfmt-dev
  fonts-noto-cjk fonts-wqy-zenhei fonts-arphic-uming fonts-arphic-ukai fonts-droid-fallback
  fonts-dejavu-core
  python3-dev python3-pybind11 pybind11-dev python3-numpy python3-pytest python3-pil
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64 wine wine64
"

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then as_root=""; else as_root="sudo"; fi
echo "installing:$missing" >&2
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
