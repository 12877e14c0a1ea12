#!/usr/bin/env bash
# tarn-screenshot.sh [OUTPUT]: a picture of Tarn's dialog on a card in mode 4
# (default docs/tarn.png), taken on a virtual X display.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/docs/tarn.png}"
tarn="$root/build/apps/tarn/tarn"
[[ -x "$tarn" ]] || bash "$root/scripts/build.sh" build tarn

dir="$(mktemp -d)"
xvfb_pid=""
tarn_pid=""
cleanup() {
  [[ -n "$tarn_pid" ]] && kill "$tarn_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$dir"
  true
}
trap cleanup EXIT
for n in $(seq 90 120); do
  [[ -e "/tmp/.X11-unix/X$n" || -e "/tmp/.X$n-lock" ]] && continue
  Xvfb ":$n" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do [[ -e "/tmp/.X11-unix/X$n" ]] && break; sleep 0.1; done
  break
done
[[ -n "$xvfb_pid" ]] || { echo "no free display number"; exit 1; }

cat > "$dir/machine.json" <<'JSON'
{ "cards": [ { "state_file": "card0.state", "eeprom": { "demod_mode": 4 } } ] }
JSON
export VELTO_UI_LOG="$dir/ui.log"
(cd "$dir" && exec "$tarn" --config machine.json) &
tarn_pid=$!
win=""
for _ in $(seq 600); do
  win="$(xdotool search --name '^VeltoMarlin Change Mode Tool$' 2>/dev/null | head -n1 || true)"
  [[ -n "$win" ]] && grep -q "^1014 " "$dir/ui.log" 2>/dev/null && break
  sleep 0.1
done
[[ -n "$win" ]] || { echo "the dialog did not appear"; exit 1; }
sleep 0.5
mkdir -p "$(dirname "$out")"
import -window "$win" "$out"
xdotool windowfocus --sync "$win" key Escape
wait "$tarn_pid" || true
tarn_pid=""
echo "wrote $out"
