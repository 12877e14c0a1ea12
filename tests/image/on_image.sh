#!/usr/bin/env bash
# on_image.sh IMAGE PROGRAM [ARGS...]: runs a test program with every machine
# it makes (and every marlinctl it starts) loading the cross-built driver
# image instead of the linked driver. Skipped (77) when the image has not
# been built.
set -euo pipefail
image="$(realpath -m "$1")"; shift
[[ -f "$image" ]] || { echo "no driver image at $image (scripts/cross-build.sh makes it)"; exit 77; }
export MARLIN_DRIVER_IMAGE="$image"
exec "$@"
