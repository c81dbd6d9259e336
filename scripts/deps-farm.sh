#!/usr/bin/env bash
# Installs the workload manager the farm test starts (Slurm with munge for its
# authentication). Idempotent: runs apt-get only when something is missing.
set -euo pipefail

packages=(slurm-wlm munge)
"$(dirname "$0")/install-missing.sh" "${packages[@]}"
