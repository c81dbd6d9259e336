#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: runs
# apt-get only when something is missing.
set -euo pipefail

packages=(g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev libopenimageio-dev binutils)
"$(dirname "$0")/install-missing.sh" "${packages[@]}"
