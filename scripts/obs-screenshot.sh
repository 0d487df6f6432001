#!/usr/bin/env bash
# Takes the README's screenshot of OBS Studio with the filter's properties open
# (docs/obs_properties.png): OBS on a display of its own (Xvfb, Mesa's software OpenGL), in a
# home of its own under the build tree, the filter installed there by scripts/install-obs-plugin.sh,
# a scene whose media source plays the bundled sample through the filter at its defaults; the
# source's filters window is opened by clicks (xdotool) and grabbed with FFmpeg.
#
# Usage: scripts/obs-screenshot.sh [--build DIR] [OUTPUT]   (default OUTPUT: docs/obs_properties.png;
#   the panel scrolled to its end goes beside it, as OUTPUT with _end before .png)
set -euo pipefail

source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$source_dir/build"
if [[ ${1:-} == --build ]]; then
  build_dir=$2
  shift 2
fi
output=${1:-$source_dir/docs/obs_properties.png}
work="$build_dir/obs-screenshot"
sample="$source_dir/samples/sample.mp4"

for program in obs Xvfb xdotool ffmpeg; do
  command -v "$program" >/dev/null || { echo "obs-screenshot: $program is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

rm -rf -- "$work"
mkdir -p -- "$work"
home="$work/home"
mkdir -m 700 -- "$home"
HOME=$home env -u XDG_CONFIG_HOME "$source_dir/scripts/install-obs-plugin.sh" --build "$build_dir" >/dev/null
config="$home/.config/obs-studio"
mkdir -p -- "$config/basic/scenes" "$config/basic/profiles/Untitled"
cat >"$config/global.ini" <<'INI'
[General]
Pre19Defaults=false
Pre21Defaults=false
Pre23Defaults=false
Pre24.1Defaults=false
FirstRun=false

[Basic]
Profile=Untitled
ProfileDir=Untitled
SceneCollection=Untitled
SceneCollectionFile=Untitled

[BasicWindow]
geometry=
INI
cat >"$config/basic/profiles/Untitled/basic.ini" <<'INI'
[General]
Name=Untitled

[Video]
BaseCX=1280
BaseCY=720
OutputCX=1280
OutputCY=720
INI
SAMPLE="$sample" /usr/bin/python3 - "$config/basic/scenes/Untitled.json" <<'PY'
import json, os, sys
source = {"id": "ffmpeg_source", "versioned_id": "ffmpeg_source", "name": "Camera",
          "settings": {"local_file": os.environ["SAMPLE"], "looping": True},
          "filters": [{"id": "ormelt_region_key_filter", "versioned_id": "ormelt_region_key_filter",
                       "name": "Ormelt Region Key", "settings": {}, "enabled": True}]}
scene = {"id": "scene", "versioned_id": "scene", "name": "Scene",
         "settings": {"id_counter": 1, "items": [{"name": "Camera", "id": 1, "visible": True,
                      "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0}, "align": 5,
                      "bounds_type": 0, "bounds": {"x": 0.0, "y": 0.0}}]}}
collection = {"name": "Untitled", "current_scene": "Scene", "current_program_scene": "Scene",
              "scene_order": [{"name": "Scene"}], "sources": [scene, source], "groups": [],
              "transitions": [], "current_transition": "Fade", "transition_duration": 300}
json.dump(collection, open(sys.argv[1], "w"), indent=1)
PY

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
obs_pid=
cleanup() {
  if [[ -n $obs_pid ]]; then
    kill "$obs_pid" 2>/dev/null || true
    wait "$obs_pid" 2>/dev/null || true
  fi
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.2; done
[[ -s $work/display ]] || { echo "obs-screenshot: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

HOME=$home LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb \
  env -u XDG_CONFIG_HOME obs --disable-shutdown-check --disable-updater >"$work/obs.log" 2>&1 &
obs_pid=$!

# Waits up to $2 seconds for a visible window whose name matches $1; its id in $window.
wait_for_window() {
  for _ in $(seq $(($2 * 5))); do
    window=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) && [[ -n $window ]] && return 0
    sleep 0.2
  done
  echo "obs-screenshot: no window \"$1\" after $2 s (see $work/obs.log)" >&2
  exit 1
}
wait_for_window '^OBS [0-9]' 60
main=$window
xdotool windowsize "$main" 1600 1000 windowmove "$main" 0 0
# OBS offers its auto-configuration wizard on a first start: declined.
wait_for_window '^Auto-Configuration Wizard$' 60
xdotool key --window "$window" Escape
sleep 2
# The source in the Sources dock, then the Filters button of the bar under the preview (the
# main window at 1600 x 1000).
xdotool mousemove 379 802 click 1
sleep 1
xdotool mousemove 372 721 click 1
wait_for_window "^Filters for 'Camera'$" 30
filters=$window
xdotool windowsize "$filters" 1100 900 windowmove "$filters" 250 40
sleep 4
grab() {
  ffmpeg -v error -nostdin -y -f x11grab -video_size 1100x900 -i "$DISPLAY+250,40" -frames:v 1 "$1"
  echo "$1"
}
grab "$output"
# The rest of the properties: the wheel over the labels' column scrolls the panel (over a slider
# it would change a value).
xdotool mousemove 600 720
for _ in $(seq 30); do xdotool click 5; done
sleep 2
grab "${output%.png}_end.png"
