#!/usr/bin/env bash
# Times `ormelt-host run` against FFmpeg's colorkey filter (one thread) as whole processes, both
# into null outputs, on the bundled sample scaled to 1920 x 1080; then the host's peak resident
# size at 1080p and at 3840 x 2160. Prints the ratio of median wall times. Last, the preview's
# latency at 1080p and at 3840 x 2160 in headless Chromium, the frame fitted to the page and at
# actual pixels: from a slider moving to the keyed frame on the page, as ratios of 100 ms.
# Usage: scripts/bench-end-to-end.sh [RUNS]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

scripts/install-deps.sh --bench
scripts/build.sh release >/dev/null
media=build/bench-media
mkdir -p "$media"
for size in 1920x1080 3840x2160; do
  clip=$media/studio_$size.mp4
  [[ -f $clip ]] || ffmpeg -v error -nostdin -y -i samples/sample.mp4 -vf "scale=$size:flags=neighbor" \
    -c:v libx264 -preset fast -crf 18 -pix_fmt yuv420p "$clip"
done

clip=$media/studio_1920x1080.mp4
# The colorkey colour and similarity that match the filter's default key, 115 +- 30 per channel.
colorkey="colorkey=color=0x737373:similarity=0.12:blend=0"
hyperfine --style basic --warmup 1 --runs "$runs" --export-csv "$media/end_to_end.csv" \
  -n ormelt-host "build/ormelt-host run $clip null: >/dev/null" \
  -n ffmpeg-colorkey "ffmpeg -v error -nostdin -threads 1 -i $clip -filter_threads 1 -vf $colorkey -f null -"

awk -F, 'NR > 1 { median[$1] = $4; cpu[$1] = $5 + $6 }
  END {
    printf "ormelt-host / ffmpeg colorkey, median wall time: %.2f (target: at most 1.00)\n",
      median["ormelt-host"] / median["ffmpeg-colorkey"]
    printf "ormelt-host / ffmpeg colorkey, mean CPU time:    %.2f\n", cpu["ormelt-host"] / cpu["ffmpeg-colorkey"]
  }' "$media/end_to_end.csv"

for size in 1920x1080 3840x2160; do
  kib=$(/usr/bin/time -f %M build/ormelt-host run "$media/studio_$size.mp4" null: 2>&1 >/dev/null | tail -n 1)
  echo "ormelt-host peak resident size at $size: $((kib / 1024)) MiB"
done

node bench/preview_latency.mjs build/ormelt-host \
  "$media/studio_1920x1080.mp4" "$media/studio_3840x2160.mp4" --changes 40
