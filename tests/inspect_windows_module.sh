#!/usr/bin/env bash
# Inspects the 32-bit Windows module: machine i386, GetFilterTable exported by exactly that name,
# only system DLLs imported, and the settings texts stored as Shift-JIS.
set -euo pipefail
module=$1
objdump=i686-w64-mingw32-objdump
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

headers=$("$objdump" -p "$module")
grep -q 'file format pei-i386' <<<"$headers" || fail "not a PE image for i386"

exports=$(sed -n "/\[Ordinal\/Name Pointer\] Table/,/^$/p" <<<"$headers" | grep -E "^\s*\[ *[0-9]+\]" || true)
[[ "$(awk '{print $NF}' <<<"$exports")" == "GetFilterTable" ]] ||
  fail "exports should be exactly GetFilterTable, found: ${exports:-nothing}"

system_dlls='^(KERNEL32|USER32|GDI32|ADVAPI32|msvcrt|ntdll)\.dll$'
while read -r dll; do
  grep -qiE "$system_dlls" <<<"$dll" || fail "imports a non-system DLL: $dll"
done < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers")

# 背景色R and 範囲閾値 in Shift-JIS.
for text in '\x94\x77\x8C\x69\x90\x46R' '\x94\xCD\x88\xCD\xE8\x87\x92\x6C'; do
  LC_ALL=C grep -q -a -F "$(printf "$text")" "$module" || fail "Shift-JIS text $text not found"
done

[[ $failures -eq 0 ]] && echo "ok: $module"
exit $((failures > 0))
