#!/usr/bin/env bash
# linked_vs_image.sh MARLINCTL IMAGE: the same runs on the linked driver and
# on a cross-built image (veltomarlin.sys, free or checked) must leave the
# same I2C log, byte for byte, print the same, and capture the same bytes:
# bring-up and the lifecycle, a tune in each of the eight standards with its
# lock and statistics, a capture, and the four-channel demo. Skipped (77)
# when the image has not been built.
set -euo pipefail
marlinctl="$1"
image="$(realpath -m "$2")"
[[ -f "$image" ]] || { echo "no driver image at $image (scripts/cross-build.sh makes it)"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/linked" "$work/image"
failed=0

# run NAME ARGS...: the command on both drivers, each in a directory of its
# own with its own card state; outputs and I2C logs compared.
run() {
  local name="$1"; shift
  for side in linked image; do
    local extra=()
    [[ "$side" == image ]] && extra=(--driver-image "$image")
    (cd "$work/$side" && XDG_STATE_HOME="$work/$side" "$marlinctl" --clock virtual "${extra[@]}" \
       --i2c-log "$name.i2c" "$@" >"$name.out" 2>"$name.err") ||
      { echo "FAIL $name on the $side driver: $(cat "$work/$side/$name.err")"; failed=1; return; }
    sed -i "s|$work/$side|WORK|g" "$work/$side/$name.out"  # the state file's path
  done
  for f in "$name.out" "$name.i2c"; do
    cmp -s "$work/linked/$f" "$work/image/$f" || { echo "FAIL $name: $f differs"; diff "$work/linked/$f" "$work/image/$f" | head -5 || true; failed=1; }
  done
  echo "ok   $name ($(wc -l <"$work/image/$name.i2c") I2C transactions)"
}
# locked NAME: the tune's output reports the lock.
locked() {
  grep -q "signal locked: yes" "$work/image/$1.out" || { echo "FAIL $1: no lock"; failed=1; }
}

run info info
run lifecycle lifecycle
# A tune in each standard, in its demodulator mode.
run mode-dvbt mode set dvbt
run tune-dvbt2 tune A --freq 474000
locked tune-dvbt2
run tune-dvbt tune B --freq 490000
locked tune-dvbt
run tune-dvbt2-plp tune C --freq 506000 --plp 2
locked tune-dvbt2-plp
run mode-dvbc mode set dvbc
run tune-dvbc tune A --freq 346000 --sr 6900
locked tune-dvbc
run mode-isdbt mode set isdbt
run tune-isdbt tune A --freq 593143 --bw 6
locked tune-isdbt
run mode-j83b mode set j83b
run tune-j83b tune A --freq 561000 --sr 5361 --mod 256qam
locked tune-j83b
run mode-dvbc2 mode set dvbc2
run tune-dvbc2 tune A --freq 666000
locked tune-dvbc2
run mode-isdbc mode set isdbc
run tune-isdbc tune A --freq 111000
locked tune-isdbc
# A stored ATSC runs as DVB-T/T2 after a start: set in the same run.
run tune-atsc mode set atsc tune A --freq 569000
locked tune-atsc
run mode-dvbt-again mode set dvbt
# The same captured bytes, whole packets.
run capture capture A -o capture.ts --packets 4000 --freq 474000
cmp "$work/linked/capture.ts" "$work/image/capture.ts" || failed=1
run demo demo
for c in A B C D; do cmp "$work/linked/demo-$c.ts" "$work/image/demo-$c.ts" || failed=1; done
exit $failed
