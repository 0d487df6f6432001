#!/usr/bin/env bash
# Times `ormelt-host run` against FFmpeg as whole processes, in pairs run in turns
# (bench/paired_runs.py), on clips of three kinds made from real material (bench/make_clips.sh:
# photos panned, testsrc2 over a flat background with moving noise, the bundled sample), 8 s at
# 25 fps, H.264 CRF 18 yuv420p, at 1080p and 4K. Both sides do the same work:
#   null      the host into null against `-vf colorkey -f null -`, FFmpeg at its default threads
#   decoding  the host into null against decoding alone, `ffmpeg -i CLIP -f null -`
#   H.264     both into libx264 CRF 18 yuv420p, default preset, bit-exact flags
#   FFV1      both into FFV1 level 3, 16 slices, slice checksums, bgr0 (no alpha on either side);
#             FFmpeg's keyed pixels are made black (premultiplied) as the filter makes them, so
#             both encode the same picture
#   2 cores   null outputs again, both sides under `taskset -c 0,1`
#   jobs      the host at its default jobs against `--jobs 1` (into null), both on every core
# Every run's exit status is checked, and its output: the frame count (ffprobe for files, the
# final progress line for null outputs) and the pixel format, before its time counts. Each line
# gives the median of the pairs' wall-time ratios, their range, the median processor-time ratio
# (user + system, the host's workers included), both sides' medians and the load average over the
# pairs. Then the host's peak memory at 4K, the run and its workers together.
# Usage: scripts/bench-end-to-end.sh [--quick] [PAIRS]
#   --quick  1080p only, into null, decoding and 2 cores, 3 pairs unless PAIRS is given: for
#            trying a change
#   PAIRS    pairs a comparison (default 5)
# ORMELT_HOST names another build's ormelt-host to time (then nothing is installed or built);
# ORMELT_BENCH_SIZES the sizes to make clips at instead (e.g. "3840x2160").
# Without --quick it then times the preview's latency (bench/preview_latency.mjs) on the sample's
# clips and the frei0r filter against colorkey inside FFmpeg (bench/frei0r_against_colorkey.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
if [[ ${1:-} == --quick ]]; then
  quick=1
  shift
fi
pairs=${1:-$((quick ? 3 : 5))}

host=${ORMELT_HOST:-}
if [[ -z $host ]]; then
  scripts/install-deps.sh --bench
  scripts/build.sh release >/dev/null
  host=build/ormelt-host
fi
media=build/bench-media
sizes=(1920x1080)
((quick)) || sizes+=(3840x2160)
# shellcheck disable=SC2206 # a list of sizes
[[ -n ${ORMELT_BENCH_SIZES:-} ]] && sizes=($ORMELT_BENCH_SIZES)
mapfile -t clips < <(bench/make_clips.sh "${sizes[@]}")
out=$(mktemp -d "$media/out.XXXXXX")
trap 'rm -rf "$out"' EXIT
results=$media/end-to-end.json
: >"$results"

ff="ffmpeg -v error -nostdin -nostats -y"
# The colorkey colour and similarity that match the filter's default key, 115 +- 30 per channel.
colorkey="colorkey=color=0x737373:similarity=0.12:blend=0"
bitexact="-flags +bitexact -fflags +bitexact"
ffv1="-c:v ffv1 -level 3 -slices 16 -slicecrc 1 -pix_fmt bgr0"
status=0

# Checks: 200 frames, counted by the process itself for null outputs and by ffprobe in files.
# Each removes what it checked, so that a later run that writes nothing cannot pass on it.
null_check() { echo "grep -qx 'frame=200' $1 && rm $1"; }
host_null_check() { echo "tail -n 1 $1 | grep -qx 'frame 200 of 200' && rm $1"; }
file_check() { # FILE PIXEL_FORMAT
  echo "[ \"\$(ffprobe -v error -count_packets -select_streams v:0 -show_entries" \
    "stream=nb_read_packets,pix_fmt -of csv=p=0 $1)\" = '$2,200' ] && rm $1"
}

compare() { # NAME TARGET HOST_COMMAND FFMPEG_COMMAND HOST_CHECK FFMPEG_CHECK
  bench/paired_runs.py --name "$1" --target "$2" --pairs "$pairs" --json "$results" \
    --a "$3" --b "$4" --check-a "$5" --check-b "$6" || status=1
}

echo "host ÷ FFmpeg: median of $pairs paired wall-time ratios (range), processor-time ratio"
for clip in "${clips[@]}"; do
  name=$(basename "$clip" .mp4)
  hn="$host run --progress $clip null: >/dev/null 2>$out/host.err"
  fn="$ff -i $clip -vf $colorkey -progress $out/ff.progress -f null -"
  compare "$name null" 0.60 "$hn" "$fn" "$(host_null_check "$out/host.err")" \
    "$(null_check "$out/ff.progress")"
  compare "$name ÷ decoding" 1.50 "$hn" "$ff -i $clip -progress $out/ff.progress -f null -" \
    "$(host_null_check "$out/host.err")" "$(null_check "$out/ff.progress")"
  compare "$name 2 cores" 0.80 "taskset -c 0,1 $hn" "taskset -c 0,1 $fn" \
    "$(host_null_check "$out/host.err")" "$(null_check "$out/ff.progress")"
  ((quick)) && continue
  compare "$name H.264" 0.90 "$host run -y $clip $out/h.mp4 >/dev/null" \
    "$ff -i $clip -vf $colorkey,format=yuv420p -c:v libx264 -crf 18 $bitexact $out/f.mp4" \
    "$(file_check "$out/h.mp4" yuv420p)" "$(file_check "$out/f.mp4" yuv420p)"
  compare "$name FFV1" 0.90 "$host run -y $clip $out/h.mkv >/dev/null" \
    "$ff -i $clip -vf $colorkey,premultiply=inplace=1 $ffv1 $bitexact $out/f.mkv" \
    "$(file_check "$out/h.mkv" bgr0)" "$(file_check "$out/f.mkv" bgr0)"
  compare "$name jobs ÷ --jobs 1" 1.00 "$hn" \
    "$host run --jobs 1 --progress $clip null: >/dev/null 2>$out/one.err" \
    "$(host_null_check "$out/host.err")" "$(host_null_check "$out/one.err")"
done

if ((!quick)); then
  # Peak memory of the run and its workers together, sampled while it runs: the proportional set
  # size, which counts the frames shared between them once.
  clip=$(bench/make_clips.sh 3840x2160 | grep 'photo_')
  $host run "$clip" null: >/dev/null &
  run=$!
  peak=0
  while kill -0 "$run" 2>/dev/null; do
    # A worker may end between the listing and the reading: its file is then gone, which is no
    # failure of the run.
    pss=$(for pid in "$run" $(pgrep -P "$run" || true); do
      cat "/proc/$pid/smaps_rollup" 2>/dev/null || true
    done | awk '/^Pss:/ { p += $2 } END { print p + 0 }')
    ((pss > peak)) && peak=$pss
    sleep 0.02
  done
  wait "$run" || {
    echo "the run for the memory figure failed" >&2
    exit 1
  }
  echo "host peak memory at 3840x2160, the run and its workers: $((peak / 1024)) MiB" \
    "proportional (target: at most 1024)"
fi
echo "every pair's times: $results"

if ((!quick)); then
  node bench/preview_latency.mjs "$host" "$(bench/make_clips.sh 1920x1080 | grep sample_)" \
    "$(bench/make_clips.sh 3840x2160 | grep sample_)" --changes 40 || status=1
  bench/frei0r_against_colorkey.sh "$pairs" || status=1
fi
exit $status
