#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and nothing when all are present.
# Usage: scripts/install-deps.sh [--bench]   (--bench adds what the benchmark needs)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  clang libclang-rt-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
  g++-mingw-w64-i686 g++-mingw-w64-x86-64
  wine wine64
)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(libbenchmark-dev libopencv-dev hyperfine time)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
