#!/usr/bin/env bash
# The frei0r filter in FFmpeg against FFmpeg's own colorkey: each in one ffmpeg process on one
# thread, on the bundled sample scaled to 1920 x 1080 (75 frames), both after the same conversion
# to RGBA and into a null output. The conversion alone is timed too, so that the filters' own time
# shows: process time minus that. Prints both ratios of median wall times; exits with status 1
# when the frei0r filter is slower than colorkey.
# Usage: bench/frei0r_against_colorkey.sh [RUNS]   (default 7)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}

scripts/install-deps.sh --bench
scripts/build.sh release >/dev/null
media=build/bench-media
mkdir -p "$media"
clip=$media/studio_1920x1080.mp4
[[ -f $clip ]] || ffmpeg -v error -nostdin -y -i samples/sample.mp4 -vf "scale=1920x1080:flags=neighbor" \
  -c:v libx264 -preset fast -crf 18 -pix_fmt yuv420p "$clip"

export FREI0R_PATH=$PWD/build/frei0r
run() { echo "ffmpeg -v error -nostdin -threads 1 -i $clip -filter_threads 1 -vf $1 -f null -"; }
# The colorkey colour and similarity that match the filter's default key, 115 +- 30 per channel.
hyperfine --style basic --warmup 1 --runs "$runs" --export-csv "$media/frei0r_colorkey.csv" \
  -n conversion "$(run format=rgba)" \
  -n colorkey "$(run format=rgba,colorkey=color=0x737373:similarity=0.12:blend=0)" \
  -n frei0r-ormelt "$(run format=rgba,frei0r=ormelt)"

awk -F, 'NR > 1 { median[$1] = $4 }
  END {
    whole = median["frei0r-ormelt"] / median["colorkey"]
    own = (median["frei0r-ormelt"] - median["conversion"]) / (median["colorkey"] - median["conversion"])
    printf "frei0r=ormelt / colorkey, whole process, median wall time: %.2f (target: at most 1.00)\n", whole
    printf "frei0r=ormelt / colorkey, filter alone (less the conversion): %.2f\n", own
    exit whole > 1.0
  }' "$media/frei0r_colorkey.csv"
