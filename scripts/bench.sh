#!/usr/bin/env bash
# Installs what the benchmark needs (Google Benchmark, OpenCV), builds the optimised tree and runs
# the benchmark: the engine through the module against OpenCV and the memory floor, each figure the
# median of several repetitions, then the ratios and each target with pass or fail.
# Usage: scripts/bench.sh [Google Benchmark flags, e.g. --benchmark_filter=1080p]
# The exit status is 1 when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --bench
scripts/build.sh release
exec build/bench/ormelt_bench --benchmark_color=false "$@"
