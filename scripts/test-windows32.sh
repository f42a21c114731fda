#!/bin/sh
# Builds the 32-bit Windows module (zuraruVovodez.dll for i686) and runs its
# tests under Wine. They need the 32-bit part of Wine, Debian's wine32:i386,
# which this script installs: it enables the i386 architecture and may
# upgrade shared amd64 libraries to the versions of their i386 twins, so it
# is kept apart from scripts/setup.sh. Runs apt-get as root (through sudo
# when started by another user).
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh windows

if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
  if [ "$(id -u)" -eq 0 ]; then as_root=""; else as_root="sudo"; fi
  echo "installing: wine32:i386" >&2
  $as_root dpkg --add-architecture i386
  $as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wine32:i386 >/dev/null
fi

cmake --workflow --preset windows-x86
