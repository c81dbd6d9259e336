#!/usr/bin/env bash
# Cross-builds the windows preset (QuiroVelund.aex, the simulated host and the
# test programs; the build also renders the reference scene frames with a
# native build of the module) and runs the whole suite under wine, the
# cross-platform frame comparison included. Usage: scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
scripts/deps-windows.sh
cmake --preset windows >/dev/null
cmake --build --preset windows

# One wine prefix per build tree (the toolchain file names the same one),
# created before the tests since creating it prints lines nothing silences.
prefix="$PWD/build/windows/wine-prefix"
trap 'scripts/wine-run.sh --prefix "$prefix" --stop' EXIT
scripts/wine-run.sh --prefix "$prefix" --init
ctest --preset windows --output-on-failure
echo "test-windows: PASSED in $((SECONDS - start)) s (QuiroVelund.aex built and its suite run under wine;" \
     "its scene frames match the build machine's)"
