#!/usr/bin/env bash
# Configures and builds one flavour of the project.
# Usage: scripts/build.sh release|sanitize|i386 [CMAKE_OPTION...]
#   (trees: build/, build-sanitize/, build-i386/); options such as -DORMELT_REQUIRE_ALL=ON go to
#   the configure step.
# i386 is the 32-bit build of the engine, the module, the host and their tests
# (cmake/linux-i386.cmake); ORMELT_I386_EMULATOR names the program that runs its tests where the
# kernel cannot start 32-bit programs (scripts/test.sh sets it when needed).
# CMAKE_BUILD_PARALLEL_LEVEL, when set, bounds the build's jobs; ORMELT_BUILD_TARGETS, when set,
# names the only targets built (e.g. "ormelt-host ormelt_module").
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-release}
shift || true
case "$flavour" in
  release) dir=build; flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) dir=build-sanitize; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORMELT_SANITIZE=ON) ;;
  i386)
    dir=build-i386
    flags=(-DCMAKE_BUILD_TYPE=Release "-DORMELT_I386_EMULATOR=${ORMELT_I386_EMULATOR:-}")
    # The toolchain is read when the tree is first configured, and kept.
    [[ -f $dir/CMakeCache.txt ]] || flags+=(-DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake)
    ;;
  *) echo "usage: $0 release|sanitize|i386" >&2; exit 2 ;;
esac

generator=()
command -v ninja >/dev/null && [[ ! -f "$dir/CMakeCache.txt" ]] && generator=(-G Ninja)
# The configure output stays in view: it says what this machine's build leaves out, and why.
cmake -S . -B "$dir" "${generator[@]}" "${flags[@]}" "$@"
targets=()
for target in ${ORMELT_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
# shellcheck disable=SC2086 # no level: the build tool's own default
cmake --build "$dir" --parallel ${CMAKE_BUILD_PARALLEL_LEVEL:-} "${targets[@]}"
