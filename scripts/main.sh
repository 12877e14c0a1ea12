#!/usr/bin/env bash
# The main job on the built-in default card: build, then bring the card up
# and describe it, run it through its PnP and power life cycle, then tune its
# four channels to four signals and capture them (demo).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" build "" marlinctl
ctl="$root/build/apps/marlinctl/marlinctl"
"$ctl" info
"$ctl" lifecycle
"$ctl" demo
