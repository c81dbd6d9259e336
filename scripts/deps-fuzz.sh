#!/usr/bin/env bash
# Installs what the fuzz preset needs on top of the normal build's packages:
# clang 14, its runtime libraries (libFuzzer and the sanitizers) and the
# symbolizer for readable stack traces. Idempotent: runs apt-get only when
# something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

packages=(clang-14 libclang-rt-14-dev llvm-14)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
