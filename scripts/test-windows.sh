#!/usr/bin/env bash
# Cross-builds the windows preset (QuiroVelund.aex and its test programs) and
# runs its tests under wine. Usage: scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps-windows.sh
cmake --preset windows >/dev/null
cmake --build --preset windows

# One wine prefix per build tree (the toolchain file names the same one),
# created before the tests since creating it prints lines nothing silences.
prefix="$PWD/build/windows/wine-prefix"
trap 'scripts/wine-run.sh --prefix "$prefix" --stop' EXIT
scripts/wine-run.sh --prefix "$prefix" --init
ctest --preset windows
echo "test-windows: PASSED (QuiroVelund.aex built and tested under wine)"
