#!/usr/bin/env bash
# Makes the bundled sample clip, samples/sample.mp4: the frames of samples/make_sample.cpp in
# H.264. Needs a C++ compiler and the ffmpeg program (scripts/install-deps.sh installs both).
set -euo pipefail
cd "$(dirname "$0")/.."

mkdir -p build
c++ -std=c++17 -O2 -o build/make_sample samples/make_sample.cpp
build/make_sample |
  ffmpeg -v error -nostdin -y -f rawvideo -pix_fmt rgb24 -s 1280x720 -r 25 -i - \
    -c:v libx264 -preset slow -crf 20 -pix_fmt yuv420p -movflags +faststart samples/sample.mp4
ls -l samples/sample.mp4 >&2
