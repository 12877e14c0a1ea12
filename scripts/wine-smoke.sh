#!/usr/bin/env bash
# wine-smoke.sh [EXE]: runs the cross-built Tarn.exe (default
# build-win/Tarn.exe) under wine on a virtual X display, on a machine without
# the card: the program must show a message box "No Velto DVBS device!" and
# end once it is dismissed. Skipped (exit 0) where wine is not installed; not
# part of CI. WINE names the wine loader (default: wine).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
wine="${WINE:-wine}"
text="No Velto DVBS device!"
caption="Tarn"  # an application box carries the program's name

if [[ "${1:-}" != --on-display ]]; then
  if ! command -v "$wine" >/dev/null; then
    echo "wine not installed, skipped"
    exit 0
  fi
  exe="$(realpath -m "${1:-$root/build-win/Tarn.exe}")"
  [[ -f "$exe" ]] || { echo "no $exe: build it with scripts/cross-build.sh" >&2; exit 1; }
  for tool in xvfb-run xdotool; do
    command -v "$tool" >/dev/null || { echo "wine smoke test: needs $tool" >&2; exit 1; }
  done
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --on-display "$exe"
fi

exe="$2"
dir="$(mktemp -d)"
pid=""
# A prefix of our own, without the Mono and Gecko installers' prompts.
export WINEPREFIX="$dir/prefix" WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  wineserver="$(dirname "$(command -v "$wine")")/wineserver"
  [[ -x "$wineserver" ]] || wineserver=wineserver
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "wine smoke test: $*" >&2
  exit 1
}

echo "== creating a wine prefix"
"$wine" wineboot -i >"$dir/wineboot.log" 2>&1 || fail "wineboot failed: $(tail -n3 "$dir/wineboot.log")"
# The relay trace of the program's message boxes shows their text.
"$wine" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /d user32.MessageBoxA /f >/dev/null 2>&1 ||
  fail "cannot set the relay filter"

# Waits up to $2 seconds for a window named exactly $1; prints its id.
wait_window() {
  local id=""
  for ((i = 0; i < $2 * 10; ++i)); do
    id="$(xdotool search --name "^$1\$" 2>/dev/null | head -n1 || true)"
    [[ -n "$id" ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

echo "== running $(basename "$exe") without a card"
WINEDEBUG=+relay "$wine" "$exe" 2>"$dir/relay.log" &
pid=$!
box="$(wait_window "$caption" 120)" || fail "no message box \"$caption\" appeared"
grep -qF "MessageBoxA(" "$dir/relay.log" || fail "the window is no message box of the program"
grep -F "MessageBoxA(" "$dir/relay.log" | grep -qF "\"$text\"" ||
  fail "the message box does not say \"$text\": $(grep -F "MessageBoxA(" "$dir/relay.log" | head -n1)"
if xdotool search --name "^VeltoMarlin Change Mode Tool\$" >/dev/null 2>&1; then
  fail "the dialog opened without a card"
fi
echo "message box \"$text\" shown"

xdotool windowfocus --sync "$box" key Return
for ((i = 0; i < 200; ++i)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end when the message box was dismissed"
rc=0
wait "$pid" || rc=$?
pid=""
((rc == 0)) || fail "the program ended with $rc"
echo "wine smoke test: passed (the program ended once the box was dismissed)"
