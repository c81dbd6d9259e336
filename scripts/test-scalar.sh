#!/usr/bin/env bash
# The core's scalar kernels (every path the SSE2 lanes otherwise take over),
# built and run through the core tests, the bit-exact ones among them.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset scalar >/dev/null
cmake --build --preset scalar
for test in core_spine_tests core_mip_tests core_grain_tests core_bitexact_tests; do
  build/scalar/tests/core/"$test" --gtest_brief=1
done
