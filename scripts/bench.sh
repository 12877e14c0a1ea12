#!/usr/bin/env bash
# bench.sh [FILTER]: builds the benchmarks in a Release build (build-rel),
# runs every benchmark program there (each vm_bench of bench/CMakeLists.txt),
# keeps their JSON results in build-rel/bench/results and prints one summary
# table of the figures with their targets. FILTER (a regular expression)
# picks benchmarks by name, as --benchmark_filter does.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
bash "$root/scripts/deps.sh"
dir="$root/build-rel"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$dir" -j2 benchmarks
results="$dir/bench/results"
rm -rf "$results"
mkdir -p "$results"
# State files and captures of the runs stay out of the user's folders.
XDG_STATE_HOME="$(mktemp -d)"
export XDG_STATE_HOME
trap 'rm -rf "$XDG_STATE_HOME"' EXIT
for program in "$dir"/bench/programs/*; do
  [[ -x "$program" ]] || continue
  name="$(basename "$program")"
  echo "== $name"
  "$program" ${1:+--benchmark_filter="$1"} --benchmark_out="$results/$name.json" --benchmark_out_format=json
done
echo "== summary (load while measuring: $(cut -d' ' -f1-3 /proc/loadavg))"
"$dir/bench/bench_summary" "$results"/*.json
