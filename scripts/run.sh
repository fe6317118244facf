#!/usr/bin/env bash
# Builds QPX (installing what it needs) and starts it. Arguments go to the program (a file to open).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" run
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/release" --target qpx
exec "$root/build/release/src/qpx" "$@"
