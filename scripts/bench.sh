#!/usr/bin/env bash
# Builds the release tree with the benchmark-only dependencies and runs the
# side-by-side comparison (and, with --all, every benchmark program).
# Usage: scripts/bench.sh [--all] [repetitions]
set -euo pipefail
cd "$(dirname "$0")/.."
all=0
if [ "${1:-}" = "--all" ]; then all=1; shift; fi
reps="${1:-5}"
scripts/deps.sh
scripts/deps-bench.sh
cmake --preset release >/dev/null
cmake --build --preset release --target velund_peer_compare velund_bench_core velund_bench_frame velund_bench_grain
echo "== $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores"
build/release/bench/velund_peer_compare "$reps"
if [ "$all" -eq 1 ]; then
  build/release/bench/velund_bench_core
  build/release/bench/velund_bench_grain
  build/release/bench/velund_bench_frame
fi
