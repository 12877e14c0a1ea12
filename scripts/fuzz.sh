#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the libFuzzer targets with clang (build-fuzz) and
# runs each for SECONDS (default 60), starting from its seeds in
# tests/fuzz/corpus/<target>/ and the inputs of earlier runs. An input that
# breaks a target is kept in build-fuzz/findings/<target>/; once its fault is
# mended it belongs in tests/fuzz/regressions/<target>/, where every build's
# test_fuzz_inputs replays it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
[[ "$seconds" =~ ^[0-9]+$ && "$seconds" -gt 0 ]] || { echo "usage: fuzz.sh [SECONDS]" >&2; exit 2; }
bash "$root/scripts/deps.sh"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMARLIN_FUZZ=ON \
  >/dev/null
ninja -C "$root/build-fuzz" -j2 fuzz_targets

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Card state files of the targets' machines stay out of the user's directory.
XDG_STATE_HOME="$(mktemp -d)"
export XDG_STATE_HOME
trap 'rm -rf "$XDG_STATE_HOME"' EXIT
failed=()
for target in property_surface machine_description card_state_file ts_replay; do
  work="$root/build-fuzz/corpus/$target"
  findings="$root/build-fuzz/findings/$target"
  mkdir -p "$work" "$findings"
  dirs=("$work")
  for d in "$root/tests/fuzz/corpus/$target" "$root/tests/fuzz/regressions/$target"; do
    [[ -d "$d" ]] && dirs+=("$d")
  done
  echo "== fuzz $target for ${seconds}s"
  if ! (cd "$findings" && "$root/build-fuzz/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=60 \
        -rss_limit_mb=4096 -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings/" \
        "${dirs[@]}" \
        >"$root/build-fuzz/fuzz-$target.log" 2>&1); then
    failed+=("$target")
    tail -n 60 "$root/build-fuzz/fuzz-$target.log"
    echo "fuzz $target: an input broke the target; it is in $findings/" >&2
  else
    grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$root/build-fuzz/fuzz-$target.log" || true
  fi
done
if ((${#failed[@]})); then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
