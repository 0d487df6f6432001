#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: in the optimised build and in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer, where any report fails the run; then
# fuzzes the filter for a bounded time from the seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for flavour in release sanitize; do
  echo "== $flavour build" >&2
  scripts/build.sh "$flavour"
  dir=build; [[ $flavour == sanitize ]] && dir=build-sanitize
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs"
done

echo "== fuzz run" >&2
scripts/fuzz.sh "${ORMELT_FUZZ_SECONDS:-20}"
