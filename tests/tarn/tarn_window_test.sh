#!/usr/bin/env bash
# Tarn in a real window: on a card in mode 4 it shows "DVB-C"; the user picks
# "DVBC2" with the keyboard, presses Write and dismisses the messages; the
# program ends and the card's stored mode is 7.
# tarn_window_test.sh TARN MARLINCTL; needs an X display (skipped without).
set -euo pipefail
tarn="$1"
marlinctl="$2"
if [[ -z "${DISPLAY:-}" ]] || ! command -v xdotool >/dev/null; then
  echo "no X display or xdotool: skipped"
  exit 77
fi
dir="$(mktemp -d)"
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir"
cat > machine.json <<'JSON'
{ "cards": [ { "state_file": "card0.state", "eeprom": { "demod_mode": 4 } } ] }
JSON
export VELTO_UI_LOG="$dir/ui.log"

# Waits up to $2 seconds for a window named exactly $1; prints its id.
wait_window() {
  local name="$1" seconds="$2" id=""
  for ((i = 0; i < seconds * 10; ++i)); do
    id="$(xdotool search --name "^${name}\$" 2>/dev/null | head -n1 || true)"
    [[ -n "$id" ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

"$tarn" --config machine.json --debug-log debug.log &
pid=$!
win="$(wait_window "VeltoMarlin Change Mode Tool" 60)" || { echo "the dialog did not appear"; exit 1; }
for ((i = 0; i < 100; ++i)); do grep -q "^1014 " ui.log 2>/dev/null && break; sleep 0.1; done
grep -qx "1014 DVB-C" ui.log || { echo "the dialog does not show DVB-C:"; cat ui.log; exit 1; }

# Focus starts on the mode field: Tab to Read, Tab to the list; "DVBC2" is
# the seventh entry; Tab to Write and press it with Space.
xdotool windowfocus --sync "$win"
sleep 0.5
xdotool key --delay 100 Tab Tab Down Down Down Down Down Down Down
for ((i = 0; i < 50; ++i)); do grep -qx "TunerAMode =7" debug.log && break; sleep 0.1; done
grep -qx "TunerAMode =7" debug.log || { echo "DVBC2 was not chosen:"; grep "^Tuner" debug.log; exit 1; }
xdotool key --delay 100 Tab space

# Dismiss the messages that follow (the finish message, and an error first
# if the set failed).
shown=0
while kill -0 "$pid" 2>/dev/null; do
  box="$(xdotool search --name '^(error|Velto Changed Mode Tool)$' 2>/dev/null | head -n1 || true)"
  if [[ -n "$box" ]]; then
    xdotool windowfocus --sync "$box" key Return || true
    shown=$((shown + 1))
    ((shown <= 2)) || { echo "more messages than expected"; cat ui.log; exit 1; }
    sleep 0.5
  else
    sleep 0.2
  fi
done
wait "$pid"
rc=$?
pid=""
[[ $rc -eq 0 ]] || { echo "tarn ended with $rc"; exit 1; }
grep -q "^message Velto Changed Mode Tool: Set finished" ui.log || { echo "no finish message"; cat ui.log; exit 1; }
mode="$("$marlinctl" --config machine.json --clock virtual mode)"
[[ "$mode" == *"mode 7 "* ]] || { echo "stored mode: $mode"; exit 1; }
# Without the card Tarn says so and ends on that error: exit 1, the message
# repeated on stderr.
echo '{ "cards": [] }' > none.json
"$tarn" --config none.json 2>none.err &
pid=$!
box="$(wait_window "Tarn" 60)" || { echo "no message without the card"; exit 1; }
grep -q "^message Tarn: No Velto DVBS device!" ui.log || { echo "not the no-device message"; cat ui.log; exit 1; }
xdotool windowfocus --sync "$box" key Return || true
rc=0
wait "$pid" || rc=$?
pid=""
[[ $rc -eq 1 ]] || { echo "tarn without the card ended with $rc"; exit 1; }
grep -q "the dialog ended on an error: No Velto DVBS device!" none.err || { cat none.err; exit 1; }
echo "ok: $mode"
