#!/usr/bin/env bash
# The frei0r filter in Kdenlive and Shotcut from Debian's packages, driven as a user would, on a
# display of their own (Xvfb, Mesa's software renderer), in a home of their own:
#   scripts/install-frei0r.sh installs the plug-in and the descriptions; the program lists the
#   effect (its log names it and its parameters); the effect is added to a clip with the defaults
#   the program gives it; two screenshots show its panel, at the top and scrolled to the end; the
#   program saves the project, which must hold all 40 parameters; melt
#   renders that project and its frames must equal those of `ormelt-host run` at its defaults,
#   pixel for pixel (RGBA checksums of every frame).
# Kdenlive is driven through its D-Bus interface, on a project saved by Kdenlive 22.12 with one
# clip on V1 (tests/editors/kdenlive_start.kdenlive: its folder, the clip's size and hash, filled
# in here, and the playhead put on the clip); Shotcut, which has no such interface, by clicks and
# keys (xdotool) on its default layout, saving the clip with its filter.
#
# Usage: tests/editor_hosts_test.sh kdenlive|shotcut BUILD_DIR
# Exits 77 (skipped) when the programs it needs are not installed. Leaves its files, the
# screenshots (BUILD_DIR/editor-hosts/PROGRAM_panel.png, PROGRAM_panel_end.png) and the program's
# log, in BUILD_DIR/editor-hosts/PROGRAM/.
set -euo pipefail

program=${1:?usage: $0 kdenlive|shotcut BUILD_DIR}
build=$(realpath -e -- "${2:?usage: $0 kdenlive|shotcut BUILD_DIR}")
source_dir=$(cd "$(dirname "$0")/.." && pwd)

needed=(Xvfb xdotool ffmpeg melt)
case $program in
  kdenlive) needed+=(kdenlive dbus-daemon dbus-send) ;;
  shotcut) needed+=(shotcut) ;;
  *) echo "usage: $0 kdenlive|shotcut BUILD_DIR" >&2; exit 2 ;;
esac
for tool in "${needed[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

work="$build/editor-hosts/$program"
screenshot="$build/editor-hosts/${program}_panel.png"
# The panel's lower part, scrolled to its end: the parameters after the output.
screenshot_end="$build/editor-hosts/${program}_panel_end.png"
rm -rf -- "$work"
mkdir -p -- "$work/home/run" "$work/home/tmp"
chmod 700 "$work/home" "$work/home/run" "$work/home/tmp"

# Fails the test, leaving a picture of the screen and the names of its windows to look at.
fail() {
  echo "FAILED: $*" >&2
  if [[ -n ${DISPLAY:-} ]]; then
    ffmpeg -v error -nostdin -y -f x11grab -video_size 1600x1000 -i "$DISPLAY" -frames:v 1 \
      "$work/failure.png" || true
    echo "windows: $(xdotool search --onlyvisible --name '' getwindowname %@ 2>/dev/null | tr '\n' '|')" >&2
    echo "screen: $work/failure.png" >&2
  fi
  exit 1
}

# Says how far the test has got, with the seconds since it started.
step() {
  echo "[${SECONDS}s] $*"
}

# Processes started here, ended by their id when the test ends, however it ends.
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
    kill -KILL "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

# Polls `$@` every half second for up to $timeout seconds. Generous: amid a whole test run on a
# busy machine Kdenlive has taken over a minute to show its window.
timeout=150
wait_for() {
  local end=$((SECONDS + timeout))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.5
  done
}

# The display: Xvfb picks a free number and writes it to us.
mkfifo -m 600 -- "$work/display"
exec {display_fd}<>"$work/display"
Xvfb -displayfd "$display_fd" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
started+=($!)
read -r -t 30 -u "$display_fd" display_number || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
exec {display_fd}>&-

export DISPLAY=":$display_number" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
export XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
export XDG_RUNTIME_DIR="$work/home/run" LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb LANG=C.UTF-8
# Kdenlive marks its start with a lock file in the temporary folder, and asks whether to reset its
# settings when it finds one left by a start that did not finish: a folder of the test's own.
export TMPDIR="$work/home/tmp"
# MLT finds the plug-in where the install put it, in the home, as it would for a user.
unset FREI0R_PATH SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS

# Shotcut reads filter panels only beside its program: the test's Shotcut is Debian's program
# copied into a folder of the test's own, beside Debian's panels and the one installed here.
shotcut_prefix="$work/shotcut"
mkdir -p -- "$shotcut_prefix/bin" "$shotcut_prefix/share/shotcut/qml/filters"
if [[ $program == shotcut ]]; then
  system_share=$(dirname -- "$(dirname -- "$(readlink -f -- "$(command -v shotcut)")")")/share/shotcut
  cp -- "$(readlink -f -- "$(command -v shotcut)")" "$shotcut_prefix/bin/shotcut"
  for entry in "$system_share"/*; do
    [[ $entry == */qml ]] || ln -s -- "$entry" "$shotcut_prefix/share/shotcut/"
  done
  for entry in "$system_share"/qml/*; do
    [[ $entry == */filters ]] || ln -s -- "$entry" "$shotcut_prefix/share/shotcut/qml/"
  done
  ln -s -t "$shotcut_prefix/share/shotcut/qml/filters/" -- "$system_share"/qml/filters/*
fi

step "installing with scripts/install-frei0r.sh"
"$source_dir/scripts/install-frei0r.sh" --build "$build" --shotcut-prefix "$shotcut_prefix" \
  >"$work/install.log" || fail "install-frei0r.sh: $(cat "$work/install.log")"

step "making the clip and keying it with ormelt-host run"
# A clip of the bundled sample at the size of both programs' default project, lossless, so that
# every program decodes the same pixels.
clip="$work/clip.mkv"
ffmpeg -v error -nostdin -i "$source_dir/samples/sample.mp4" -vf scale=1920:1080:flags=neighbor \
  -frames:v 3 -c:v ffv1 -pix_fmt bgr0 -fflags +bitexact -flags +bitexact "$clip"
"$build/ormelt-host" run "$clip" "$work/host_%03d.png" >"$work/host.log" 2>&1 ||
  fail "ormelt-host: $(cat "$work/host.log")"

# RGBA checksums of the frames of a numbered PNG pattern, one line each.
checksums() {
  ffmpeg -v error -nostdin -i "$1" -pix_fmt rgba -f framemd5 - | grep -v '^#' | cut -d, -f6
}

# The program's window, once it shows one whose name holds $1.
window=
find_window() {
  window=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) && [[ -n $window ]]
}

# The window's geometry, as X, Y, WIDTH and HEIGHT.
window_geometry() {
  eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(X|Y|WIDTH|HEIGHT)=[0-9]+$')"
}

take_screenshot() {
  local X Y WIDTH HEIGHT
  window_geometry
  ffmpeg -v error -nostdin -y -f x11grab -video_size "${WIDTH}x${HEIGHT}" \
    -i "$DISPLAY+$X,$Y" -frames:v 1 "${1:-$screenshot}"
}

# Drags the panel's scroll bar, at $1,$2 in the window, down to its end, and takes the second
# screenshot. Only the scroll bar is touched: a miss on a slider would change a value, and the
# render would show it.
take_screenshot_of_end() {
  xdotool mousemove --window "$window" "$1" "$2" mousedown 1 mousemove_relative 0 600 mouseup 1 \
    mousemove 1599 999
  sleep 2
  take_screenshot "$screenshot_end"
}

# Whether the process $1 has ended.
ended() {
  ! kill -0 "$1" 2>/dev/null
}

file_holds() {
  [[ -f $1 ]] && grep -q -- "$2" "$1"
}

# Renders the saved project with melt and compares its frames with the stand-in editor's.
compare_render() {
  local project=$1 last_frame=$2
  step "rendering the saved project with melt"
  melt -silent "$project" out="$last_frame" -consumer "avformat:$work/melt_%03d.png" vcodec=png \
    pix_fmt=rgba mlt_image_format=rgba >"$work/melt.log" 2>&1 || fail "melt: $(cat "$work/melt.log")"
  local rendered expected
  rendered=$(checksums "$work/melt_%03d.png")
  expected=$(checksums "$work/host_%03d.png" | head -n "$((last_frame + 1))")
  [[ $(wc -l <<<"$rendered") -eq $((last_frame + 1)) ]] || fail "melt rendered: $rendered"
  [[ $rendered == "$expected" ]] ||
    fail "$program's project renders other frames than ormelt-host run: $rendered vs $expected"
  echo "$program's saved project renders as ormelt-host run at its defaults ($((last_frame + 1)) frames)"
}

# The effect with the defaults the program gave it, as written into the saved project.
check_saved_defaults() {
  local project=$1 parameter value
  for parameter in {0..39}; do
    value=$(sed -n "/frei0r.ormelt/,/<\/filter>/s|.*<property name=\"$parameter\">\([^<]*\)<.*|\1|p" \
      "$project" | head -n 1)
    [[ -n $value ]] || fail "the saved project has no parameter $parameter of the effect"
    echo "saved parameter $parameter = $value"
  done
  # The soft key starts at the box distance, measured in BT.709 (a matrix saved as a number would
  # be no choice the plug-in knows).
  grep -q '<property name="27">box</property>' "$project" || fail "the distance is not saved as box"
  grep -q '<property name="39">bt709</property>' "$project" || fail "the matrix is not saved as bt709"
}

run_kdenlive() {
  local project="$work/project.kdenlive" text folder size hash
  text=$(<"$source_dir/tests/editors/kdenlive_start.kdenlive")
  folder=$work
  folder=${folder//&/&amp;} folder=${folder//</&lt;} folder=${folder//>/&gt;} folder=${folder//\"/&quot;}
  size=$(stat -c %s -- "$clip")
  hash=$(md5sum -- "$clip" | cut -d' ' -f1)
  text=${text//@FOLDER@/$folder} text=${text//@CLIP_SIZE@/$size} text=${text//@CLIP_HASH@/$hash}
  printf '%s\n' "$text" >"$project"

  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --address="unix:path=$work/home/run/bus")
  started+=("$(sed -n 2p <<<"$bus")")
  DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
  export DBUS_SESSION_BUS_ADDRESS

  # Kdenlive's own debug lines name each effect it parses and each parameter it sets.
  step "starting Kdenlive"
  QT_LOGGING_RULES="default.debug=true" kdenlive "$project" >"$work/kdenlive.log" 2>&1 &
  local pid=$!
  started+=("$pid")
  local service="org.kde.kdenlive-$pid" object=/kdenlive/MainWindow_1
  call() {
    dbus-send --session --print-reply=literal --dest="$service" "$object" "$@"
  }
  action() {
    call org.kde.KMainWindow.activateAction "string:$1" >/dev/null
  }
  wait_for find_window "project / " || fail "Kdenlive opened no window for the project"
  wait_for call org.kde.KMainWindow.actions >/dev/null || fail "Kdenlive answers no D-Bus calls"
  step "adding the effect"
  # The timeline is built after the window shows: until then there is no clip to select, and
  # Kdenlive adds nothing (each call answers at once, and logs the parameters when it adds, the
  # last, 39, after the others).
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    action raise_project_monitor
    action select_timeline_clip
    call org.kde.kdenlive.MainWindow.addEffect string:frei0r.ormelt >/dev/null
    timeout=5 wait_for file_holds "$work/kdenlive.log" 'SET EFFECT PARAM:  "39"' && break
  done
  file_holds "$work/kdenlive.log" 'SET EFFECT PARAM:  "39"' ||
    fail "Kdenlive did not add the effect; its log: $(tail -n 20 "$work/kdenlive.log")"
  grep -q 'XML parsing of  "frei0r.ormelt" . found 40 parameters' "$work/kdenlive.log" ||
    fail "Kdenlive's log does not name the effect's 40 parameters"
  grep 'SET EFFECT PARAM:' "$work/kdenlive.log" | sort -u
  action raise_effect_stack
  action zoom_fit
  xdotool mousemove 1599 999
  sleep 3
  take_screenshot
  # The effect stack's scroll bar runs along the window's right edge, above the dock's tabs.
  local X Y WIDTH HEIGHT
  window_geometry
  take_screenshot_of_end "$((WIDTH - 7))" "$((HEIGHT - 280))"
  step "saving"
  action file_save
  timeout=60 wait_for file_holds "$project" 'frei0r.ormelt' || fail "Kdenlive did not save the project"
  call org.kde.kdenlive.MainWindow.exitApp >/dev/null || true
  timeout=60 wait_for ended "$pid" || echo "Kdenlive did not quit: it is stopped"
  check_saved_defaults "$project"
  # Kdenlive puts 2 frames of the 3-frame clip on the timeline (in 0, out 1).
  compare_render "$project" 1
}

run_shotcut() {
  local log="$work/appdata/shotcut-log.txt" saved="$work/saved.mlt"
  mkdir -p -- "$work/appdata"
  step "starting Shotcut"
  "$shotcut_prefix/bin/shotcut" --noupgrade --appdata "$work/appdata" "$clip" \
    >"$work/shotcut.out" 2>&1 &
  local pid=$!
  started+=("$pid")
  wait_for file_holds "$log" 'added filter "Ormelt Region Key"' ||
    fail "Shotcut's log does not list the filter: $(grep -i ormelt "$log")"
  grep 'added filter "Ormelt Region Key"' "$log"
  wait_for find_window " - Shotcut" || fail "Shotcut opened no window"
  sleep 5
  step "adding the filter"
  # Shotcut 22.12's default layout, window at 0,0: the Filters tab, then its + button, whose
  # search field takes the name; the first match is added with the panel's defaults.
  xdotool mousemove 103 397 click 1
  sleep 1
  xdotool mousemove 21 368 click 1
  sleep 1
  xdotool type --delay 30 ormelt
  sleep 0.5
  xdotool key Down Return
  sleep 1
  # A wider window leaves room for the panel's keyframe buttons.
  local main=$window
  xdotool windowsize "$main" 1600 1000 mousemove 1599 999
  sleep 3
  take_screenshot
  # Key colour 2 switched on by its switch: at its default it is the first key colour again, and
  # a box that repeats another keys nothing more, so the frames stay the same.
  xdotool mousemove --window "$main" 157 455 click 1 mousemove 1599 999
  sleep 1
  # The panel's scroll bar, right of the keyframe buttons.
  take_screenshot_of_end 603 350
  step "saving"
  xdotool key ctrl+s
  local dialog
  wait_for find_window "Save XML" || fail "Shotcut opened no Save dialog"
  dialog=$window
  xdotool windowfocus --sync "$dialog" key ctrl+a
  xdotool type --delay 5 "$saved"
  xdotool key Return
  timeout=60 wait_for file_holds "$saved" 'frei0r.ormelt' || fail "Shotcut did not save the clip with the filter"
  xdotool windowfocus --sync "$main" key ctrl+q
  timeout=60 wait_for ended "$pid" || echo "Shotcut did not quit: it is stopped"
  check_saved_defaults "$saved"
  grep -q '<property name="13">1</property>' "$saved" || fail "key colour 2's switch did not reach the saved project"
  compare_render "$saved" 2
}

"run_$program"
step "done; screenshots: $screenshot $screenshot_end"
