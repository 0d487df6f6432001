# Sourced by the install scripts (install-frei0r.sh, install-obs-plugin.sh): writes files into
# folders that have been checked first, by way of a new file renamed into place. The script that
# sources it defines die (prints its message and exits).
#
# Files are written into a new file in the target folder and renamed over the old one, so a
# program reading them meanwhile sees the old file or the new one. Before writing, every folder
# on the way is checked: owned by root or by you, and writable by no one else, except sticky
# folders such as /tmp whose next folder is yours already. So neither another user's symlink nor
# a HOME that belongs to someone else (sudo keeps yours) can send root's writes elsewhere.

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
