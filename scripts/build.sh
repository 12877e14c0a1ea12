#!/usr/bin/env bash
# build.sh DIR [SANITIZERS] [TARGETS...]: configure and build with Ninja, two jobs at most.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
# Paths relative to the checkout, so that ccache shares objects between clones.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
san="${1:-}"; shift || true
# The sanitizer builds with clang: it compiles them in half the time GCC
# takes, with the same address, undefined-behaviour and thread checks.
cxx=c++
[[ -n "$san" ]] && cxx=clang++
# A directory configured with the other compiler starts afresh (CMake would
# drop the sanitizer option with the cache it discards).
cache="$root/$dir/CMakeCache.txt"
if [[ -f "$cache" ]] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=\(.*/\)\?$cxx\$" "$cache"; then
  rm -rf "$cache" "$root/$dir/CMakeFiles"
fi
cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$cxx" \
  ${san:+-DVM_SANITIZE=$san} >/dev/null
ninja -C "$root/$dir" -j2 "$@"
