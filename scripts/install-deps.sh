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
  libcpp-httplib-dev zlib1g-dev chromium fonts-ipafont-gothic
)
# Node.js and npm run the browser tests; a machine that has them from elsewhere keeps its own.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(libbenchmark-dev libopencv-dev hyperfine time)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}" >&2
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The browser tests' driver, at the version the lock file names; it uses Debian's Chromium and
# downloads no browser of its own.
browser_tests="$(cd "$(dirname "$0")/../tests/browser" && pwd)"
wanted=$(node -p "require('$browser_tests/package-lock.json').packages['node_modules/playwright-core'].version")
present=$(node -p "try { require('$browser_tests/node_modules/playwright-core/package.json').version } catch { '' }")
if [[ "$wanted" != "$present" ]]; then
  echo "Installing the browser tests' driver from the npm registry" >&2
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix "$browser_tests" --no-audit --no-fund --loglevel=error >/dev/null
fi
