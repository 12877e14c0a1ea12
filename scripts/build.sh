#!/usr/bin/env bash
# build.sh DIR [SANITIZERS] [TARGETS...]: configure and build with Ninja, two
# jobs at most. SANITIZERS may be empty ("") for a plain build of targets, or
# "shipping" for GCC at the optimisation the shipping image is built with
# (-O2), the tests' own sources unoptimised, each test program one test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
# Paths relative to the checkout, so that ccache shares objects between clones.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
san="${1:-}"; shift || true
# The sanitizers are set on every call: a build directory configured once
# with them (or by mistake) does not keep them for a plain build.
# Sanitizer builds use clang: it compiles this code with the checks in about
# two thirds of GCC's time. Plain builds stay with GCC, so both compilers
# see the code.
compiler=()
options=(-DCMAKE_BUILD_TYPE=Debug -DVM_SANITIZE="$san")
if [[ "$san" == shipping ]]; then
  san=""
  options=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DVM_SANITIZE= -DVM_SHIPPING_SUITE=ON)
fi
[[ -n "$san" ]] && compiler=(-DCMAKE_CXX_COMPILER=clang++)
# A directory configured with the other compiler starts afresh: CMake would
# drop its cache on the change and configure again without the options.
cache="$root/$dir/CMakeCache.txt"
if [[ -f "$cache" ]]; then
  was_clang=no
  grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$cache" && was_clang=yes
  want_clang=no
  [[ -n "$san" ]] && want_clang=yes
  [[ "$was_clang" != "$want_clang" ]] && rm -rf "$cache" "$root/$dir/CMakeFiles"
fi
cmake -S "$root" -B "$root/$dir" -G Ninja "${options[@]}" "${compiler[@]}" >/dev/null
ninja -C "$root/$dir" -j2 "$@"
