#!/usr/bin/env bash
# Cross-builds the arm64 preset (the core, the module, the simulated host and
# every test program, for 64-bit ARM Linux) and runs the whole suite under
# qemu-aarch64, then checks that ARM64 gives the build machine's bits:
#   - the scene frames rendered through the ARM64 module against the frames
#     of a native build of the same sources (rendered while building), byte
#     for byte;
#   - the digest of every combination the bit-exact suite renders, against
#     the native core's.
# Usage: scripts/test-arm64.sh
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
scripts/deps-arm64.sh
cmake --preset arm64 >/dev/null
cmake --build --preset arm64

# The native side of the digests, from the native build beside the tree (the
# one that rendered the reference frames), with every lane width it has.
native=build/arm64/native-reference
digests=build/arm64/bitexact-digests
mkdir -p "$digests"
cmake --build "$native" --target core_bitexact_tests --parallel 4 >/dev/null
VELUND_WRITE_DIGESTS="$digests/native.txt" "$native/tests/core/core_bitexact_tests" \
  --gtest_brief=1 --gtest_filter='BitExact.RenderedScenesMatchTheStraightforwardPipeline' >/dev/null

# Every test under qemu (CTest's emulator, set by the toolchain file); the
# bit-exact suite's rendered rows compared with the native digests on the way.
VELUND_COMPARE_DIGESTS="$PWD/$digests/native.txt" VELUND_WRITE_DIGESTS="$PWD/$digests/aarch64.txt" \
  ctest --preset arm64 --output-on-failure
echo "test-arm64: PASSED in $((SECONDS - start)) s (the suite run under qemu-aarch64; the scene frames" \
     "and the $(wc -l <"$digests/native.txt") bit-exact renders give the build machine's bytes)"
