#!/usr/bin/env bash
# The quality benchmark in one command: builds the frei0r filter (build/), then draws the clips,
# tunes and scores every keyer and writes docs/quality.md and docs/quality.png
# (bench/quality/run.py; its options pass through). Debian's packages: scripts/install-deps.sh --bench.
set -euo pipefail
cd "$(dirname "$0")/../.."
ORMELT_BUILD_TARGETS=ormelt_frei0r scripts/build.sh release >/dev/null
exec /usr/bin/python3 bench/quality/run.py "$@"
