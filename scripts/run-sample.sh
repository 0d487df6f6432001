#!/usr/bin/env bash
# Keys the bundled sample with the filter's default settings: installs what is missing, builds,
# runs ormelt-host on samples/sample.mp4, and writes into out/ the keyed clip, the filter's trace
# lines and a before/after image of one frame.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== Installing what building and running the host need (once)" >&2
scripts/install-deps.sh --sample
# Only the host and the module: the tests, the Windows builds and the rest are scripts/test.sh's.
echo "== Building the host and the module (build/)" >&2
ORMELT_BUILD_TARGETS="ormelt-host ormelt_module" \
  scripts/build.sh release -DBUILD_TESTING=OFF -DORMELT_WINDOWS=OFF -DORMELT_BENCH=OFF >/dev/null
mkdir -p out
echo "== Keying samples/sample.mp4" >&2

host=build/ormelt-host
frame=30
"$host" run samples/sample.mp4 out/sample_keyed.mp4 -y >out/sample_trace.txt
# The frame for the picture, keyed again without the second lossy encoding.
"$host" run samples/sample.mp4 out/after.png -y --frames "$frame-$frame" >/dev/null
ffmpeg -v error -nostdin -y -i samples/sample.mp4 -vf "select=eq(n\,$frame)" -frames:v 1 \
  out/before.png
# Both halves cropped to where the objects are, at full scale, so that the specks show.
ffmpeg -v error -nostdin -y -i out/before.png -i out/after.png -filter_complex \
  "[0:v]crop=640:360:300:130[b];[1:v]crop=640:360:300:130[a];[b][a]hstack" \
  out/before_after.png
rm out/before.png out/after.png

echo "keyed clip:        out/sample_keyed.mp4"
echo "before and after:  out/before_after.png (frame $frame, left as it came in, right keyed)"
echo "trace lines:       out/sample_trace.txt (Shift-JIS)"
echo "to tune by eye:    $host preview samples/sample.mp4   (then open the address it prints)"
