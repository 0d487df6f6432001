#!/usr/bin/env bash
# ormelt-host on small everyday inputs under valgrind's memcheck, which sees the writes inside
# FFmpeg's libraries that the sanitizers cannot: a 250 x 130 JPEG in one copy of the filter and a
# 426 x 240 H.264 clip in workers (traced too), both widths at which swscale's vector code writes
# past the end of a row; a 25 x 13 image into H.264, whose conversion for the encoder reads
# past the end of the last row; a 37 x 5 nv12 clip in workers, converted as the ffmpeg program
# converts it; and a clip one pixel wide into FFV1, in one slice. Any error valgrind reports fails
# the test.
# PRELOAD stands in for libhwy's timer, which valgrind cannot run on every processor
# (support/hwy_timer_for_valgrind.cpp).
# Usage: host_under_valgrind.sh VALGRIND HOST MODULE PRELOAD FOLDER
set -euo pipefail
valgrind=$1 host=$2 module=$3 preload=$4 folder=$5
rm -rf "$folder"
mkdir -p "$folder"
cd "$folder"
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=s=250x130 -frames:v 1 picture.jpg
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=s=25x13 -frames:v 1 odd.png
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=s=426x240:r=10 -frames:v 2 -c:v libx264 \
  -pix_fmt yuv420p clip.mp4
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=s=64x48:r=10,format=rgb24,crop=37:5 \
  -frames:v 2 -pix_fmt nv12 -c:v rawvideo odd.nut
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=s=64x48:r=10,format=rgb24,crop=1:7 \
  -frames:v 2 narrow_%d.png
check=(env "LD_PRELOAD=$preload" "$valgrind" --error-exitcode=97 --quiet --trace-children=yes)
"${check[@]}" "$host" run picture.jpg picture_keyed.ppm --jobs 1 --module "$module" >/dev/null
"${check[@]}" "$host" run clip.mp4 clip_keyed_%d.ppm --jobs 2 --module "$module" >/dev/null
"${check[@]}" "$host" run odd.png odd_keyed.mp4 --jobs 1 --module "$module" >/dev/null
"${check[@]}" "$host" run odd.nut odd_keyed_%d.ppm --jobs 2 --module "$module" >/dev/null
"${check[@]}" "$host" run narrow_%d.png narrow_keyed.mkv --jobs 1 --module "$module" >/dev/null
echo "no errors under valgrind"
