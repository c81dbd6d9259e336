#!/usr/bin/env bash
# Installs the Debian packages that only the side-by-side comparison needs
# (the effect and the velund command never link them). Idempotent: runs
# apt-get only when something is missing.
set -euo pipefail

packages=(libopencv-dev libopenimageio-dev libbenchmark-dev)
"$(dirname "$0")/install-missing.sh" "${packages[@]}"
