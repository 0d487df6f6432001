#!/usr/bin/env bash
# Runs the Windows host and module under Wine on frames of the bundled sample, as PPM images, and
# requires frames and trace lines byte for byte equal to what the Linux build gives on the same
# input. The image address at the end of a pick line differs from run to run and is left out.
# Usage: compare_windows_host.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR SAMPLE WORK_DIR
set -euo pipefail
linux_host=$(realpath "$1/ormelt-host")
windows_host=$(realpath "$2/ormelt-host.exe")
sample=$(realpath "$3")
work=$4

rm -rf "$work" && mkdir -p "$work/frames" && cd "$work"
# One Wine prefix for the whole run: its first start takes some seconds.
export WINEPREFIX=$PWD/../wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
ffmpeg -v error -i "$sample" -frames:v 6 frames/%04d.ppm

scenarios=(
  "defaults|"
  "mask|--check 0=on"
  "inverted_mask|--check 0=on --check 1=on"
  "pick|--pick 200,200@2"
)
without_address() { sed -E 's/^(frame:\[.*\)  )[^ ]*$/\1<address>/'; }

failures=0
for scenario in "${scenarios[@]}"; do
  name=${scenario%%|*}
  read -r -a options <<<"${scenario#*|}"
  mkdir -p "linux_$name" "windows_$name"
  "$linux_host" run frames/%04d.ppm "linux_$name/%04d.ppm" "${options[@]}" >"linux_$name.trace"
  wine "$windows_host" run frames/%04d.ppm "windows_$name/%04d.ppm" "${options[@]}" \
    >"windows_$name.trace"
  if ! diff -r "linux_$name" "windows_$name" >/dev/null; then
    echo "FAIL $name: frames differ" >&2
    failures=$((failures + 1))
  fi
  if ! cmp -s <(without_address <"linux_$name.trace") <(without_address <"windows_$name.trace"); then
    echo "FAIL $name: trace lines differ" >&2
    diff <(without_address <"linux_$name.trace") <(without_address <"windows_$name.trace") | head -5 >&2
    failures=$((failures + 1))
  fi
  frames=$(ls "linux_$name" | wc -l)
  lines=$(wc -l <"linux_$name.trace")
  [[ $frames -eq 6 && $lines -gt 0 ]] || { echo "FAIL $name: $frames frames, $lines trace lines" >&2; failures=$((failures + 1)); }
  echo "$name: $frames frames and $lines trace lines equal"
done
exit $((failures > 0))
