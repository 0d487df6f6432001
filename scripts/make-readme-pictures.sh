#!/usr/bin/env bash
# Makes the pictures of the frei0r filter's matte in README.md from photos in Debian's scikit-image
# data (python3-skimage, which scripts/install-deps.sh --bench installs), with FFmpeg running the
# filter built in build/frei0r (scripts/build.sh release):
#   docs/matte_rocket.png   the rocket photo, and its sky keyed with two key colours and a feather,
#                           laid over the Hubble deep field with FFmpeg's overlay
#   docs/matte_islands.png  the cat photo on a noisy green backdrop, keyed without and with islands
# Usage: scripts/make-readme-pictures.sh
set -euo pipefail
cd "$(dirname "$0")/.."

export FREI0R_PATH=$PWD/build/frei0r
if [[ ! -f $FREI0R_PATH/ormelt.so ]]; then
  echo "no build/frei0r/ormelt.so: build it first with scripts/build.sh release" >&2
  exit 1
fi
rocket=$(dpkg -L python3-skimage 2>/dev/null | grep '/skimage/data/rocket\.jpg$' || true)
if [[ -z $rocket || ! -f $rocket ]]; then
  echo "no rocket.jpg from python3-skimage: run scripts/install-deps.sh --bench" >&2
  exit 1
fi
data=$(dirname "$rocket")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The rocket: the sky goes from dark blue at the top to grey-blue at the horizon, more than one
# tolerance box spans without taking the towers too, so a second key colour takes its lower half.
# Minimum region 51 pixels, so that the sky seen through the towers' lattice goes as well; feather 3.
rocket_key="#1a2844|0.0706|0.0941|0.1255|#000000|0.005|transparent|0|8|#485876|0.1255|0.1255|0.1412|y|#000000|0|0|0|n|#000000|0|0|0|n|0.5|0.03|chessboard"
ffmpeg -v error -y -i "$data/hubble_deep_field.jpg" -i "$data/rocket.jpg" -filter_complex \
  "[0:v]scale=640:-1,crop=640:427[sky];[1:v]frei0r=ormelt:${rocket_key}[rocket];[sky][rocket]overlay" \
  -frames:v 1 "$work/rocket_composite.png"
ffmpeg -v error -y -i "$data/rocket.jpg" -i "$work/rocket_composite.png" -filter_complex \
  "[0:v]scale=320:-2[a];[1:v]scale=320:-2[b];[a][b]hstack" -frames:v 1 docs/matte_rocket.png

# The backdrop: the cat's face, cut out as a disc, on green with noise (seeded, so the picture is
# the same each time) that throws many pixels outside a tolerance that keeps the cat whole.
ffmpeg -v error -y -i "$data/chelsea.png" -f rawvideo -pix_fmt rgb24 "$work/cat.rgb"
/usr/bin/python3 - "$work/cat.rgb" "$work/backdrop.rgb" <<'EOF'
import sys

import numpy as np

cat = np.fromfile(sys.argv[1], np.uint8).reshape(300, 451, 3)
h, w = 320, 448
rng = np.random.default_rng(24)
backdrop = np.array([40, 150, 60]) + rng.normal(0, 22, (h, w, 3))
y, x = np.mgrid[0:h, 0:w]
disc = (x - w // 2) ** 2 + (y - h // 2) ** 2 <= 140 ** 2
backdrop[disc] = cat[y[disc] - h // 2 + 150, x[disc] - w // 2 + 225]
np.clip(backdrop, 0, 255).astype(np.uint8).tofile(sys.argv[2])
EOF
green_key="#28963c|0.1569|0.1569|0.1569|#2040a0|0.0098|paint"
ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 448x320 -i "$work/backdrop.rgb" -filter_complex \
  "[0:v]split[a][b];[a]frei0r=ormelt:${green_key}|0[before];[b]frei0r=ormelt:${green_key}|0.02|8[after];[before][after]hstack" \
  -frames:v 1 docs/matte_islands.png
ls -l docs/matte_rocket.png docs/matte_islands.png
