#!/usr/bin/env bash
# Installs the build and test dependencies from Debian's packages. Idempotent: when everything is
# present it only checks and returns at once.
set -euo pipefail

need=(cmake make g++ git googletest
      g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
      wine wine64 wine32:i386 xvfb x11-utils wixl imagemagick xauth
      nlohmann-json3-dev jq
      osslsigncode openssl zip unzip
      strace linux-perf)

missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  echo "Installing: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Where the kernel runs no 32-bit Linux program, Wine's 32-bit loader runs through qemu-i386.
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  "$(dirname "$0")/wine/fetch-qemu.sh"
fi
