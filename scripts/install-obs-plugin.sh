#!/usr/bin/env bash
# Installs the OBS Studio filter, "Ormelt Region Key", in OBS's plug-in folder for your user.
#
# Usage: scripts/install-obs-plugin.sh [--build DIR]
#   Puts ormelt-obs.so in ~/.config/obs-studio/plugins/ormelt-obs/bin/64bit/ and its locale files
#   in ~/.config/obs-studio/plugins/ormelt-obs/data/ ($XDG_CONFIG_HOME instead of ~/.config when
#   it is set, as OBS reads it); no root.
#   --build DIR     the build tree holding obs/ormelt-obs.so (default: build/).
#
# Files go in as scripts/safe-install.sh says: every folder on the way checked first, each file
# written new and renamed into place.
set -euo pipefail

source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$source_dir/build"

die() {
  echo "install-obs-plugin: $*" >&2
  exit 1
}

while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) [[ $# -ge 2 ]] || die "--build needs a folder"; build_dir=$2; shift 2 ;;
    -h | --help) sed -n '2,8p' "$0"; exit 0 ;;
    *) die "unknown argument: $1 (see --help)" ;;
  esac
done

plugin="$build_dir/obs/ormelt-obs.so"
[[ -f "$plugin" ]] || die "$plugin is missing: build first (scripts/build.sh release, with libobs-dev)"

# shellcheck source=scripts/safe-install.sh
source "$source_dir/scripts/safe-install.sh"

home=${HOME:?HOME is not set}
[[ $home == /* ]] || die "HOME is not an absolute path"
[[ $(stat -c %u -- "$home") == "$uid" ]] ||
  die "$home is not your home (are you under sudo?): run this without sudo for your user"
config=${XDG_CONFIG_HOME:-$home/.config}
[[ $config == /* ]] || die "XDG_CONFIG_HOME is not an absolute path"
folder="$config/obs-studio/plugins/ormelt-obs"

install_file "$plugin" "$folder/bin/64bit" ormelt-obs.so 755
# The data files from the sources: the tree holds the same, copied at configure time.
while IFS= read -r -d '' file; do
  relative=${file#"$source_dir/obs/data/"}
  install_file "$file" "$folder/data/$(dirname -- "$relative")" "$(basename -- "$relative")" 644
done < <(find "$source_dir/obs/data" -type f -print0 | sort -z)
echo "Restart OBS Studio: \"Ormelt Region Key\" is among the filters of video capture devices and media sources."
