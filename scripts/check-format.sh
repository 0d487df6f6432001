#!/usr/bin/env bash
# Fails when a tracked C++ file is not formatted as .clang-format says, and names each such file
# with the command that formats it.
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c' '*.hpp')
else
  mapfile -t files < <(find . -path ./build\* -prune -o -path '*/node_modules' -prune -o \
    -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.hpp' \) -print)
fi
unformatted=()
for file in "${files[@]}"; do
  clang-format --style=file "$file" | cmp -s - "$file" || unformatted+=("$file")
done
if [[ ${#unformatted[@]} -gt 0 ]]; then
  printf 'not formatted as .clang-format says: %s\n' "${unformatted[@]}" >&2
  echo "format them with: clang-format -i ${unformatted[*]}" >&2
  exit 1
fi
echo "${#files[@]} files formatted as .clang-format says"
