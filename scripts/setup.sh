#!/bin/sh
# Installs the Debian packages of one or more groups; without an argument,
# the build group.
#
#   build      build the library, the tool (with the trainer), the unit tests
#              and the benchmark: `cmake --preset release` and its build
#   test       the rest of the release and sanitizer tests and the fuzz
#              targets: the Python module and its tests, the trainer's
#              fonts, clang with its sanitizer runtimes, developer tools
#   windows    the MinGW-w64 cross compilers and Wine (about 1.3 GB); the
#              32-bit Wine is scripts/test-windows32.sh's own
#   packaging  the Debian packages: the build dependencies in debian/control
#              beyond the build group, and lintian
#   training   what scripts/train-default-model.sh needs beyond the test
#              group: PyTorch for the second recognizer's network, and
#              the fonts only its choice faces and training faces use
#
# scripts/test.sh asks for each group just before the step that needs it.
# Runs apt-get as root (through sudo when started by another user).
set -eu

[ $# -gt 0 ] || set -- build
packages=""
for group in "$@"; do
  case $group in
  build)
    packages="$packages build-essential cmake ninja-build pkg-config
      libgtest-dev libgmock-dev libbenchmark-dev
      libeigen3-dev libleptonica-dev libpng-dev libcli11-dev nlohmann-json3-dev
      libfreetype-dev libfontconfig-dev libfmt-dev" ;;
  test)
    packages="$packages git clang clang-format valgrind libclang-rt-dev
      fonts-noto-cjk fonts-wqy-zenhei fonts-arphic-uming fonts-arphic-ukai fonts-droid-fallback
      fonts-dejavu-core fonts-freefont-ttf fonts-urw-base35
      fonts-ipafont-gothic fonts-ipafont-mincho
      fonts-vlgothic fonts-takao-gothic fonts-takao-mincho fonts-ipaexfont-gothic fonts-ipaexfont-mincho
      fonts-cwtex-kai fonts-cwtex-ming fonts-unfonts-core
      fonts-cns11643-kai fonts-cns11643-sung fonts-horai-umefont fonts-baekmuk fonts-ipamj-mincho fonts-dejima-mincho
      python3-dev python3-pybind11 pybind11-dev python3-numpy python3-pytest python3-pil" ;;
  windows)
    packages="$packages g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64 wine wine64" ;;
  training)
    packages="$packages python3-torch fonts-nanum
      fonts-cwtex-fs fonts-cwtex-heib fonts-cwtex-yen fonts-sawarabi-gothic fonts-sawarabi-mincho
      fonts-motoya-l-cedar fonts-konatu" ;;
  packaging)
    packages="$packages debhelper dh-python python3-dev pybind11-dev python3-numpy help2man lintian" ;;
  *)
    echo "usage: $0 [build|test|windows|packaging|training]..." >&2
    exit 2 ;;
  esac
done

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
