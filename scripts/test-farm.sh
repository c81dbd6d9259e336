#!/usr/bin/env bash
# The render farm test: installs Slurm and munge if needed, builds velund
# (release preset) unless one is given, then renders a sequence on a private
# single-node Slurm started for the test. Runs as root.
# Usage: scripts/test-farm.sh [VELUND]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

result() {
  if [ "$1" -eq 0 ]; then echo "render farm test: PASS"; else echo "render farm test: FAIL ($2)"; fi
  exit "$1"
}

scripts/deps.sh || result 1 "installing the build's packages"
scripts/deps-farm.sh || result 1 "installing slurm-wlm and munge"
velund="${1:-}"
if [ -z "$velund" ]; then
  { cmake --preset release >/dev/null && cmake --build --preset release --target velund; } || result 1 "building velund"
  velund=build/release/cli/velund
fi
tests/farm/sbatch-script-test.sh || result 1 "the sbatch script generator"
tests/farm/slurm-farm-test.sh --velund "$velund"
status=$?
result "$status" "the farm run on Slurm, exit $status"
