#!/usr/bin/env bash
# Installs the frei0r filter where FFmpeg, MLT, GStreamer, Kdenlive and Shotcut find it, with
# Kdenlive's and Shotcut's descriptions of it.
#
# Usage: scripts/install-frei0r.sh [--build DIR] [--system] [--shotcut-only] [--shotcut-prefix DIR]
#   (default)       for your user: the plug-in in ~/.frei0r-1/lib/ (read by MLT, FFmpeg and
#                   GStreamer), Kdenlive's description in ~/.local/share/kdenlive/effects/; no root.
#   --system        for every user (as root): /usr/local/lib/frei0r-1/ and
#                   /usr/local/share/kdenlive/effects/.
#   Shotcut reads its filter panels only from share/shotcut/qml/filters/ beside its program
#   (/usr/share/shotcut/... for Debian's package), never from a user's folders, so its panel goes
#   there: that needs root unless Shotcut lives in a folder you own. Without root the script says
#   so and prints the command that adds the panel alone (--shotcut-only, under sudo).
#   --shotcut-prefix DIR   the Shotcut whose program is DIR/bin/shotcut (default: the one on PATH).
#   --build DIR     the build tree holding frei0r/ormelt.so (default: build/).
#
# Files go in as scripts/safe-install.sh says: every folder on the way checked first, each file
# written new and renamed into place.
set -euo pipefail

source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$source_dir/build"
mode=user
shotcut_prefix=

die() {
  echo "install-frei0r: $*" >&2
  exit 1
}

while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) [[ $# -ge 2 ]] || die "--build needs a folder"; build_dir=$2; shift 2 ;;
    --system) mode=system; shift ;;
    --shotcut-only) mode=shotcut; shift ;;
    --shotcut-prefix) [[ $# -ge 2 ]] || die "--shotcut-prefix needs a folder"; shotcut_prefix=$2; shift 2 ;;
    -h | --help) sed -n '2,16p' "$0"; exit 0 ;;
    *) die "unknown argument: $1 (see --help)" ;;
  esac
done

plugin="$build_dir/frei0r/ormelt.so"
kdenlive_description="$source_dir/frei0r/kdenlive/frei0r_ormelt.xml"
shotcut_panel=("$source_dir/frei0r/shotcut/ormelt/meta.qml" "$source_dir/frei0r/shotcut/ormelt/ui.qml")
[[ -f "$plugin" ]] || die "$plugin is missing: build first (scripts/build.sh release)"

# The folder checks and the writes by rename.
# shellcheck source=scripts/safe-install.sh
source "$source_dir/scripts/safe-install.sh"

install_shotcut_panel() {
  local prefix=$shotcut_prefix program
  if [[ -z $prefix ]]; then
    program=$(command -v shotcut) || {
      echo "Shotcut is not installed: no panel for it"
      return 0
    }
    program=$(readlink -f -- "$program")
    prefix=$(dirname -- "$(dirname -- "$program")")
  fi
  local filters="$prefix/share/shotcut/qml/filters"
  [[ -d $filters ]] || die "$filters is missing: is $prefix Shotcut's folder?"
  if [[ $mode == user && ! -w $filters ]]; then
    echo "Shotcut reads filter panels only from $filters, beside its program, which only root may"
    echo "change. To add the panel there (the plug-in itself stays in your home), run:"
    printf '  sudo %q --shotcut-only' "$0"
    [[ -n $shotcut_prefix ]] && printf ' --shotcut-prefix %q' "$shotcut_prefix"
    printf '\n'
    return 0
  fi
  local file
  for file in "${shotcut_panel[@]}"; do
    install_file "$file" "$filters/ormelt" "$(basename -- "$file")" 644
  done
}

case $mode in
  user)
    home=${HOME:?HOME is not set}
    [[ $home == /* ]] || die "HOME is not an absolute path"
    [[ $(stat -c %u -- "$home") == "$uid" ]] ||
      die "$home is not your home (are you under sudo?): run this without sudo for your user"
    data=${XDG_DATA_HOME:-$home/.local/share}
    install_file "$plugin" "$home/.frei0r-1/lib" ormelt.so 755
    install_file "$kdenlive_description" "$data/kdenlive/effects" frei0r_ormelt.xml 644
    install_shotcut_panel
    ;;
  system)
    ((uid == 0)) || die "--system writes under /usr/local and needs root: sudo $0 --system"
    install_file "$plugin" /usr/local/lib/frei0r-1 ormelt.so 755
    install_file "$kdenlive_description" /usr/local/share/kdenlive/effects frei0r_ormelt.xml 644
    install_shotcut_panel
    ;;
  shotcut)
    install_shotcut_panel
    ;;
esac
echo "Restart Kdenlive and Shotcut to see \"Ormelt region key\" among their effects and filters."
