#!/usr/bin/env bash
# Installs what the Windows cross build and its wine run need, on top of
# scripts/deps.sh: the mingw-w64 cross compiler (posix thread model, which
# gives std::thread and std::mutex), 64-bit wine, and GoogleTest's sources
# (built by the cross build for its test programs). Idempotent: runs apt-get
# only when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          mingw-w64-x86-64-dev wine wine64 googletest)
scripts/install-missing.sh "${packages[@]}"
