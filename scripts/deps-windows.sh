#!/usr/bin/env bash
# Installs what the Windows cross build and its wine run need, on top of
# scripts/deps.sh: the mingw-w64 cross compiler (posix thread model, which
# gives std::thread and std::mutex), 64-bit wine, and GoogleTest's sources
# (built by the cross build for its test programs). Idempotent: runs apt-get
# only when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          mingw-w64-x86-64-dev wine wine64 googletest)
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
