#!/usr/bin/env bash
# Times `ormelt-host run` against FFmpeg's colorkey filter as whole processes, each at its own
# default threading, on 8-second clips of the bundled sample at 1920 x 1080 and 3840 x 2160:
# into null outputs, into H.264 (the same CRF and pixel format on both sides) and into FFV1.
# Prints the ratios of median wall times with their targets, the host's peak resident size at
# 4K (the run and its workers together), and where a run's time goes. Then the preview's latency
# in headless Chromium at both sizes, the frame fitted to the page and at actual pixels, as ratios
# of 100 ms; and the frei0r filter against colorkey inside FFmpeg.
# Usage: scripts/bench-end-to-end.sh [RUNS]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

scripts/install-deps.sh --bench
scripts/build.sh release >/dev/null
media=build/bench-media
mkdir -p "$media"
for size in 1920x1080 3840x2160; do
  clip=$media/clip_$size.mp4
  [[ -f $clip ]] || ffmpeg -v error -nostdin -y -stream_loop 2 -i samples/sample.mp4 -t 8 \
    -vf "scale=$size:flags=neighbor" -c:v libx264 -preset fast -crf 18 -pix_fmt yuv420p "$clip"
done

# The colorkey colour and similarity that match the filter's default key, 115 +- 30 per channel.
colorkey="colorkey=color=0x737373:similarity=0.12:blend=0"
host=build/ormelt-host
out=$media/out
mkdir -p "$out"

# Prints "NAME RATIO TARGET" from one paired hyperfine run of the host (first) and FFmpeg.
compare() {
  local name=$1 target=$2 host_command=$3 ffmpeg_command=$4
  hyperfine --style none --warmup 1 --runs "$runs" --export-csv "$media/pair.csv" \
    -n host "$host_command" -n ffmpeg "$ffmpeg_command" >/dev/null
  awk -F, -v name="$name" -v target="$target" 'NR > 1 { median[$1] = $4 }
    END { ratio = median["host"] / median["ffmpeg"]
          printf "%-22s %.2f  (target: at most %.2f)%s\n", name, ratio, target,
                 ratio <= target ? "" : "  MISSED" }' "$media/pair.csv"
}

echo "ormelt-host run / ffmpeg colorkey, median wall time:"
for size in 1920x1080 3840x2160; do
  clip=$media/clip_$size.mp4
  compare "null, $size" 0.60 "$host run $clip null: >/dev/null" \
    "ffmpeg -v error -nostdin -i $clip -vf $colorkey -f null -"
  compare "H.264, $size" 0.90 "$host run $clip $out/h.mp4 -y >/dev/null 2>&1; rm -f $out/h.mp4" \
    "ffmpeg -v error -nostdin -y -i $clip -vf $colorkey,format=yuv420p -c:v libx264 -crf 18 $out/f.mp4"
  compare "FFV1, $size" 0.90 "$host run $clip $out/h.mkv -y >/dev/null 2>&1; rm -f $out/h.mkv" \
    "ffmpeg -v error -nostdin -y -i $clip -vf $colorkey -c:v ffv1 $out/f.mkv"
done

# Peak memory of the run and its workers together, sampled while it runs: the proportional set
# size, which counts the frames shared between them once, and the plain sum of resident sizes,
# which counts them in every process that touched them.
clip=$media/clip_3840x2160.mp4
$host run "$clip" null: >/dev/null &
run=$!
peak_pss=0 peak_rss=0
while kill -0 "$run" 2>/dev/null; do
  read -r pss rss < <(for pid in "$run" $(pgrep -P "$run"); do
    cat "/proc/$pid/smaps_rollup" 2>/dev/null
  done | awk '/^Pss:/ { p += $2 } /^Rss:/ { r += $2 } END { print p + 0, r + 0 }')
  ((pss > peak_pss)) && peak_pss=$pss
  ((rss > peak_rss)) && peak_rss=$rss
  sleep 0.02
done
wait "$run"
echo "ormelt-host peak memory at 3840x2160, the run and its workers: $((peak_pss / 1024)) MiB" \
  "proportional, $((peak_rss / 1024)) MiB resident summed over the processes (target: at most 2048)"

# Where the time goes: the share of each part of the work among all samples of the run.
if command -v perf >/dev/null && perf record -q -o "$media/perf.data" -F 499 -g -- \
  "$host" run "$media/clip_1920x1080.mp4" null: >/dev/null 2>&1; then
  echo "Where a 1080p run's processor time goes:"
  perf report -i "$media/perf.data" --no-children --sort dso --stdio 2>/dev/null |
    awk '/%/ && $1 + 0 >= 2 { printf "  %6s  %s\n", $1, $2 }'
fi

node bench/preview_latency.mjs "$host" "$media/clip_1920x1080.mp4" "$media/clip_3840x2160.mp4" \
  --changes 40

# The frei0r filter against colorkey, each inside one ffmpeg process.
bench/frei0r_against_colorkey.sh "$runs"
