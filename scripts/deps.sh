#!/usr/bin/env bash
# Installs what the project needs to build and test on Debian 12 (as root).
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config clang libclang-rt-dev clang-format lld
          libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libcli11-dev libfmt-dev zlib1g-dev tstools ccache libdvbpsi-dev dvb-tools
          libfltk1.3-dev xvfb xdotool imagemagick
          g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64 osslsigncode wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
