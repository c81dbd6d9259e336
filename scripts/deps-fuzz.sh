#!/usr/bin/env bash
# Installs what the fuzz preset needs on top of the normal build's packages:
# clang 14, its runtime libraries (libFuzzer and the sanitizers) and the
# symbolizer for readable stack traces. Idempotent: runs apt-get only when
# something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

packages=(clang-14 libclang-rt-14-dev llvm-14)
scripts/install-missing.sh "${packages[@]}"
