#!/usr/bin/env bash
# Builds QPX (installing what it needs) and starts it. Arguments go to the program (a file to open).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# QPX is an X11 program: say so at once rather than after the packages and the build.
if [ -z "${DISPLAY:-}" ]; then
  echo "QPX needs an X11 display, and DISPLAY is not set. Run it from a desktop session (under Wayland," >&2
  echo "XWayland sets DISPLAY), or with a virtual one: xvfb-run -a $0 $*" >&2
  exit 1
fi
"$root/scripts/deps.sh" run
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/release" --target qpx
# The inference runtime beside the program; without it QPX runs with sharpening alone.
"$root/scripts/fetch_onnxruntime.sh" "$root/build/release/src" ||
  echo "warning: ONNX Runtime could not be fetched; super-resolution is unavailable" >&2
exec "$root/build/release/src/qpx" "$@"
