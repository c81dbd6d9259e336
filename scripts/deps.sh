#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: runs
# apt-get only when something is missing.
set -euo pipefail

# libopenexr-dev, libpng-dev, libturbojpeg0-dev (with libjpeg62-turbo-dev) and
# libtiff-dev: the tool reads and writes those formats through their own libraries;
# libdeflate-dev: OpenEXR's ZIP chunks are deflated and inflated by libdeflate.
# openimageio-tools: libopenimageio-dev's CMake package names its command-line
# tools (iconvert, oiiotool, ...) as imported targets, and configuring fails
# when their files are missing; --no-install-recommends never brings them.
packages=(g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev libopenimageio-dev openimageio-tools libopencolorio-dev zlib1g-dev binutils
  libopenexr-dev libpng-dev libturbojpeg0-dev libjpeg62-turbo-dev libtiff-dev libdeflate-dev)
"$(dirname "$0")/install-missing.sh" "${packages[@]}"
