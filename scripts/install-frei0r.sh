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
# Files are written into a new file in the target folder and renamed over the old one, so a
# program reading them meanwhile sees the old file or the new one. Before writing, every folder
# on the way is checked: owned by root or by you, and writable by no one else, except sticky
# folders such as /tmp whose next folder is yours already. So neither another user's symlink nor
# a HOME that belongs to someone else (sudo keeps yours) can send root's writes elsewhere.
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

uid=$(id -u)

# Checks a folder by its owner ($1) and mode ($2, octal): owned by root or by us, and writable by
# no one else; a folder that others may write to passes only when sticky (status 2), like /tmp.
folder_is_trusted() {
  [[ $1 == 0 || $1 == "$uid" ]] || return 1
  if (((8#$2 & 8#022) != 0)); then
    (((8#$2 & 8#1000) != 0)) || return 1
    return 2
  fi
  return 0
}

# Walks the absolute path $1 from / down: every folder on it must be one that only root or we can
# change, and every symlink on it ours or root's. With $2 = create, missing folders are made (mode
# 755); below a sticky folder the next one must exist already.
walk_folders() {
  local target=$1 action=$2 path='' part status sticky_parent=0 owner mode
  local IFS=/
  # shellcheck disable=SC2206 # splitting the path on / is the point
  local parts=($target)
  IFS=$' \t\n'
  read -r owner mode < <(stat -c '%u %a' /)
  folder_is_trusted "$owner" "$mode" || die "/ may be changed by another user"
  for part in "${parts[@]}"; do
    [[ -z $part || $part == . ]] && continue
    [[ $part == .. ]] && die "refusing a path with ..: $target"
    path="$path/$part"
    if [[ ! -e $path && ! -L $path && $action == create ]]; then
      ((sticky_parent == 0)) || die "others may write to $(dirname -- "$path"): create $path yourself first"
      mkdir -m 755 -- "$path" || die "cannot create $path"
    fi
    if [[ -L $path ]]; then
      owner=$(stat -c %u -- "$path")
      [[ $owner == 0 || $owner == "$uid" ]] || die "$path is another user's symlink; not writing there"
    fi
    [[ -d $path ]] || die "$path is not a folder"
    # The folder itself, a symlink's target included (its own folders are walked by the caller).
    read -r owner mode < <(stat -L -c '%u %a' -- "$path")
    status=0
    folder_is_trusted "$owner" "$mode" || status=$?
    case $status in
      0) sticky_parent=0 ;;
      2) sticky_parent=1 ;;
      *) die "$path may be changed by another user; not writing there" ;;
    esac
  done
  ((sticky_parent == 0)) || die "others may write to $target"
}

# Makes sure that the folder $1 exists and is safe to write in: the path as given and the path with
# its symlinks resolved both pass walk_folders, so the folders a symlink leads through count too.
declare -A trusted=()
trusted_folder() {
  [[ $1 == /* ]] || die "not an absolute path: $1"
  [[ -n ${trusted[$1]:-} ]] && return 0
  walk_folders "$1" create
  local resolved
  resolved=$(realpath -e -- "$1")
  [[ $resolved == "$1" ]] || walk_folders "$resolved" check
  trusted[$1]=1
}

# The new file not yet renamed into place, removed if the script stops before.
pending=
trap 'rm -f -- "$pending"' EXIT

# Copies $1 to $2/$3 with mode $4 by way of a new file in $2, renamed over any old one (a symlink
# there is replaced, not followed).
install_file() {
  local source=$1 folder=$2 name=$3 mode=$4
  trusted_folder "$folder"
  pending=$(mktemp -- "$folder/.$name.XXXXXX")
  cat -- "$source" >"$pending"
  chmod -- "$mode" "$pending"
  mv -f -T -- "$pending" "$folder/$name"
  pending=
  echo "installed $folder/$name"
}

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
