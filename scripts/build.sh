#!/usr/bin/env bash
# Configures and builds one flavour of the project.
# Usage: scripts/build.sh release|sanitize   (trees: build/ and build-sanitize/)
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-release}" in
  release) dir=build; flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) dir=build-sanitize; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORMELT_SANITIZE=ON) ;;
  *) echo "usage: $0 release|sanitize" >&2; exit 2 ;;
esac

generator=()
command -v ninja >/dev/null && [[ ! -f "$dir/CMakeCache.txt" ]] && generator=(-G Ninja)
cmake -S . -B "$dir" "${generator[@]}" "${flags[@]}" >/dev/null
cmake --build "$dir" --parallel
