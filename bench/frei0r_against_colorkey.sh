#!/usr/bin/env bash
# The frei0r filter in FFmpeg against FFmpeg's own colorkey, in pairs run in turns
# (bench/paired_runs.py): each in one ffmpeg process on one thread, on the photo clip at 1920 x 1080
# (bench/make_clips.sh, 200 frames), both after the same conversion to RGBA and into a null
# output, so that the two commands differ in the filter alone. Every run's exit status and frame
# count (FFmpeg's own -progress file, removed once checked) are checked before its time counts.
# Then each filter paired against the conversion alone, which gives each filter's own time: the
# median of the pairs' differences. Prints the ratios with the load average; exits with status 1
# when the frei0r filter is slower than colorkey, or a run fails.
# Usage: bench/frei0r_against_colorkey.sh [PAIRS]   (default 7)
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${1:-7}

scripts/install-deps.sh --bench
scripts/build.sh release >/dev/null
media=build/bench-media
clip=$(bench/make_clips.sh 1920x1080 | grep 'photo_')
out=$(mktemp -d "$media/frei0r.XXXXXX")
trap 'rm -rf "$out"' EXIT
results=$out/pairs.json

export FREI0R_PATH=$PWD/build/frei0r
# SIDE FILTERS: one thread everywhere; the progress file is the side's own, so that the check of
# one side never reads the other's.
run() {
  echo "ffmpeg -v error -nostdin -nostats -threads 1 -i $clip -filter_threads 1 -vf $2" \
    "-progress $out/$1.progress -f null -"
}
check() { echo "grep -qx 'frame=200' $out/$1.progress && rm $out/$1.progress"; }
# The colorkey colour and similarity that match the filter's default key, 115 +- 30 per channel.
colorkey=format=rgba,colorkey=color=0x737373:similarity=0.12:blend=0
frei0r=format=rgba,frei0r=ormelt
status=0
compare() { # NAME A_SIDE A_FILTERS B_SIDE B_FILTERS [TARGET]
  bench/paired_runs.py --name "$1" --pairs "$pairs" --json "$results" --target "${6:-0}" \
    --a "$(run "$2" "$3")" --check-a "$(check "$2")" \
    --b "$(run "$4" "$5")" --check-b "$(check "$4")" || status=1
}

echo "frei0r=ormelt ÷ colorkey, one ffmpeg thread each: median of $pairs paired wall-time ratios"
compare "frei0r ÷ colorkey" frei0r "$frei0r" colorkey "$colorkey" 1.00
compare "frei0r ÷ conversion alone" frei0r "$frei0r" conversion format=rgba
compare "colorkey ÷ conversion alone" colorkey "$colorkey" conversion format=rgba
((status == 0)) || exit 1

# Each filter's own time: the median over its pairs of its run less the conversion's, in wall time
# and in processor time (steadier on a busy machine: each process has one thread).
/usr/bin/python3 - "$results" <<'EOF'
import json, statistics, sys
lines = [json.loads(line) for line in open(sys.argv[1])]
for measure, index in (("wall", 0), ("processor", 1)):
    own = {}
    for line in lines[1:]:
        name = line["name"].split(" ")[0]
        own[name] = statistics.median(a[index] - b[index] for a, b in zip(line["a"], line["b"]))
    ratio = f"{own['frei0r'] / own['colorkey']:.2f}" if own["colorkey"] > 0 else "unmeasured"
    print(f"filter alone, {measure} time less the conversion's (median of paired differences):"
          f" frei0r {own['frei0r']:.2f} s, colorkey {own['colorkey']:.2f} s, ratio {ratio}")
EOF
exit $status
