#!/usr/bin/env bash
# The quality benchmark in one command: builds the frei0r filter and the OBS keying program
# (build/), then draws the clips, tunes and scores every keyer and writes docs/quality.md and
# docs/quality.png (bench/quality/run.py; its options pass through). Debian's packages:
# scripts/install-deps.sh --bench.
set -euo pipefail
cd "$(dirname "$0")/../.."
ORMELT_BUILD_TARGETS=ormelt_frei0r scripts/build.sh release >/dev/null
# Without libobs there is no obs_key target, and OBS's keyers are left out of the table.
ORMELT_BUILD_TARGETS=obs_key scripts/build.sh release >/dev/null 2>&1 ||
  echo "OBS's keying program was not built: OBS's keyers are left out" >&2
exec /usr/bin/python3 bench/quality/run.py "$@"
