#!/usr/bin/env bash
# The whole test suite, built three times: every test program, marlinctl and
# Tarn under the address and undefined-behaviour sanitizers, with runs of
# marlinctl on the default card and Tarn in a real window; every test again
# as GCC builds at the shipping optimisation; then the concurrency tests and
# marlinctl under the thread sanitizer. A plain debug build would only run
# the same cases again without the checks (the benchmarks, the image tests
# and the cross-build use one).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# Each stage's wall time, printed as it ends and in a table at the end.
stage_names=()
stage_times=()
stage_start=$SECONDS
stage_name=""
stage() {
  if [[ -n "$stage_name" ]]; then
    stage_names+=("$stage_name")
    stage_times+=($((SECONDS - stage_start)))
    echo "-- $stage_name: $((SECONDS - stage_start)) s"
  fi
  stage_name="$1"
  stage_start=$SECONDS
  [[ -n "$1" ]] && echo "== $1"
  true
}

# The real-window test of Tarn needs an X display: a virtual one when there
# is none. The server picks a free display itself and writes its number once
# it accepts connections; one that does not start is reported with its log.
xvfb_pid=""
if [[ -z "${DISPLAY:-}" ]]; then
  xvfb_dir="$(mktemp -d)"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$xvfb_dir/display" 2>"$xvfb_dir/log" &
  xvfb_pid=$!
  trap '[[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$xvfb_dir"; true' EXIT
  for _ in $(seq 100); do
    [[ -s "$xvfb_dir/display" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -s "$xvfb_dir/display" ]]; then
    DISPLAY=":$(tr -d '[:space:]' <"$xvfb_dir/display")"
    export DISPLAY
  else
    echo "Xvfb did not start for the window test. Its output:" >&2
    cat "$xvfb_dir/log" >&2
    exit 1
  fi
fi

stage "address and undefined-behaviour sanitizers: build"
bash "$root/scripts/build.sh" build-asan address,undefined
bin="$root/build-asan/apps/marlinctl/marlinctl"

stage "marlinctl on the default card"
# The card's state file goes to a directory of the run's own, not the user's.
XDG_STATE_HOME="$(mktemp -d)"
export XDG_STATE_HOME
trap 'rm -rf "$XDG_STATE_HOME" "${xvfb_dir:-}"; [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null; true' EXIT
"$bin" --clock virtual info >/dev/null
"$bin" --clock virtual --json lifecycle >/dev/null
# Cable (mode 4), ISDB-T (mode 5), J.83B (mode 6) and DVB-C2 (mode 7) cards tune the built-in air.
for mode in 4 5 6 7; do
  echo "{\"cards\": [{\"state_file\": \"mode$mode.state\", \"eeprom\": {\"demod_mode\": $mode}}]}" \
    >"$XDG_STATE_HOME/mode$mode.json"
done
"$bin" --config "$XDG_STATE_HOME/mode4.json" --clock virtual tune A --freq 346000 --sr 6900 --mod 64qam >/dev/null
"$bin" --config "$XDG_STATE_HOME/mode5.json" --clock virtual tune A --freq 593143 --bw 6 >/dev/null
"$bin" --config "$XDG_STATE_HOME/mode6.json" --clock virtual tune A --freq 561000 --sr 5361 --mod 256qam >/dev/null
"$bin" --config "$XDG_STATE_HOME/mode7.json" --clock virtual tune A --freq 666000 --bw 8 >/dev/null

stage "address and undefined-behaviour sanitizers: every test (Tarn's window too)"
(cd "$root/build-asan" && ctest -j2 --output-on-failure -LE image)

# What a user runs and the image ships is GCC at -O2: code that depends on
# the compiler or the optimisation (undefined behaviour, an ABI slip) can
# pass under clang's sanitizers and fail here.
stage "GCC at the shipping optimisation: build"
bash "$root/scripts/build.sh" build-gcc shipping
stage "GCC at the shipping optimisation: every test"
(cd "$root/build-gcc" && ctest -j2 --output-on-failure -LE 'image|window')

stage "thread sanitizer: build"
bash "$root/scripts/build.sh" build-tsan thread concurrency_tests marlinctl
stage "thread sanitizer: test"
(cd "$root/build-tsan" && ctest -j2 --output-on-failure -L concurrency)
stage ""
echo "== time per stage"
total=0
for i in "${!stage_names[@]}"; do
  printf '%6d s  %s\n' "${stage_times[$i]}" "${stage_names[$i]}"
  total=$((total + stage_times[i]))
done
printf '%6d s  all stages\n' "$total"
