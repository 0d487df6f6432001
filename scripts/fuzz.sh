#!/usr/bin/env bash
# Builds the fuzz target with clang's libFuzzer (build-fuzz/) and runs it from the seed corpus in
# fuzz/corpus for a bounded time; any sanitizer report or mismatch fails the run and leaves the
# input that caused it in build-fuzz/ as crash-*, which `build-fuzz/ormelt_fuzz FILE` replays.
# Usage: scripts/fuzz.sh [SECONDS]   (default 300)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-300}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [[ $seconds -eq 0 ]]; then
  echo "usage: $0 [SECONDS]   (a whole number of seconds, at least 1)" >&2
  exit 2
fi

scripts/install-deps.sh

dir=build-fuzz
generator=()
command -v ninja >/dev/null && [[ ! -f "$dir/CMakeCache.txt" ]] && generator=(-G Ninja)
CXX=clang++ cmake -S fuzz -B "$dir" "${generator[@]}" >/dev/null
cmake --build "$dir" --parallel

# New inputs the run finds go to build-fuzz/corpus; the seed corpus in the repository stays as it is.
mkdir -p "$dir/corpus"
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cd "$dir"
exec ./ormelt_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
  corpus ../fuzz/corpus
