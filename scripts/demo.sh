#!/usr/bin/env bash
# Builds the release preset and renders the demo scene through the effect.
# Usage: scripts/demo.sh [DIR]   (default demo-out)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target velund
build/release/cli/velund demo --out "${1:-demo-out}"
