#!/usr/bin/env bash
# Installs what the ARM64 cross build and its qemu run need, on top of
# scripts/deps.sh (whose native build renders the reference the ARM64 run is
# compared with): the aarch64 cross compiler with its C and C++ libraries,
# qemu's user-mode emulator, and GoogleTest's sources (built by the cross
# build for its test programs). Idempotent: runs apt-get only when something
# is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

packages=(g++-aarch64-linux-gnu libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross qemu-user googletest)
scripts/install-missing.sh "${packages[@]}"
