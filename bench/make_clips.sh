#!/usr/bin/env bash
# Makes the end-to-end benchmark's clips once, into build/bench-media/clips/, each 8 s at 25 fps,
# H.264 CRF 18 yuv420p, and leaves those already made:
#   photo    three of Debian's scikit-image photos (astronaut, coffee, chelsea) side by side,
#            scaled with Lanczos to 1.2 times the frame's height and panned across, corner to
#            corner: fine detail that moves, as a real clip's does
#   noise    testsrc2 at half the frame's size moving over a 0x737373 background (the filter's
#            default key) with noise that changes every frame
#   sample   the bundled sample, looped, scaled with Lanczos
# Usage: bench/make_clips.sh WxH...   Prints each clip's path.
set -euo pipefail
cd "$(dirname "$0")/.."
clips=build/bench-media/clips
mkdir -p "$clips"

photos=$clips/photos
make_photos() {
  [[ -f $photos/chelsea.ppm ]] && return
  mkdir -p "$photos"
  # Written as binary PPM by hand: the photos come with the package, no image library is needed.
  /usr/bin/python3 - "$photos" <<'EOF2'
import sys
from skimage import data
for name in ("astronaut", "coffee", "chelsea"):
    image = getattr(data, name)()
    with open(f"{sys.argv[1]}/{name}.ppm", "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (image.shape[1], image.shape[0]))
        out.write(image[:, :, :3].tobytes())
EOF2
}

encode=(-c:v libx264 -crf 18 -pix_fmt yuv420p -r 25 -frames:v 200 -an)
for size in "$@"; do
  w=${size%x*} h=${size#*x}
  for kind in photo noise sample; do
    clip=$clips/${kind}_$size.mp4
    echo "$clip"
    [[ -f $clip ]] && continue
    case $kind in
      photo)
        make_photos
        tall=$((h * 6 / 5 / 2 * 2))
        inputs=(-loop 1 -framerate 25 -i "$photos/astronaut.ppm" -loop 1 -framerate 25
          -i "$photos/coffee.ppm" -loop 1 -framerate 25 -i "$photos/chelsea.ppm")
        graph="[0]scale=-2:$tall:flags=lanczos[a];[1]scale=-2:$tall:flags=lanczos[b];"
        graph+="[2]scale=-2:$tall:flags=lanczos[c];[a][b][c]hstack=3,"
        graph+="crop=$w:$h:x='(iw-$w)*t/8':y='(ih-$h)*t/8'"
        ;;
      noise)
        inputs=(-f lavfi -i "color=c=0x737373:s=$size:r=25" -f lavfi
          -i "testsrc2=s=$((w / 2))x$((h / 2)):r=25")
        graph="[0]noise=alls=24:allf=t+u[bg];"
        graph+="[bg][1]overlay=x='(W-w)*t/8':y='(H-h)/2*(1+sin(t))'"
        ;;
      sample)
        inputs=(-stream_loop 2 -i samples/sample.mp4)
        graph="[0]scale=$size:flags=lanczos"
        ;;
    esac
    # Written aside and moved into place, so that a clip cut short is never taken for a made one.
    ffmpeg -v error -nostdin -y "${inputs[@]}" -filter_complex "$graph" "${encode[@]}" \
      "$clip.partial.mp4"
    mv "$clip.partial.mp4" "$clip"
  done
done
