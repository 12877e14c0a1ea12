#!/usr/bin/env bash
# check-tarn-image.sh EXE: checks the cross-built mode tool: a PE32 image for
# i386, Windows GUI subsystem, importing from Windows system DLLs only (the
# C++ runtime is linked in: no libstdc++, libgcc or winpthread DLL), with its
# dialog, the dialog's list entries and its icon among its resources. Lists
# the imports.
set -euo pipefail
exe="$1"
objdump=i686-w64-mingw32-objdump
fail() { echo "Tarn image check: $*" >&2; exit 1; }
headers="$($objdump -p "$exe" 2>/dev/null)" || fail "not a PE32 image for i386"

grep -qE '^Magic[[:space:]]+010b[[:space:]]+\(PE32\)' <<<"$headers" || fail "not a PE32 image"
$objdump -f "$exe" | grep -qE '^architecture: i386' || fail "not an i386 image"
grep -qE '^Subsystem[[:space:]]+00000002[[:space:]]+\(Windows GUI\)' <<<"$headers" || fail "not the GUI subsystem"

# DLLs every Windows has in its system folder.
system_dlls=" advapi32.dll comctl32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll user32.dll "
imports=()
while read -r dll; do
  [[ "$system_dlls" == *" ${dll,,} "* ]] || fail "imports from $dll, which is no Windows system DLL"
  imports+=("$dll")
done < <(awk '/DLL Name:/ {print $3}' <<<"$headers")
((${#imports[@]})) || fail "no imports"

# The resources the program loads by id: dialog 102 (type 5), its list
# entries (DLGINIT, type 240) and icon 128 (an icon group, type 14).
resources="$(i686-w64-mingw32-windres -i "$exe" -O rc)"
for want in "^102 DIALOGEX" "^102 240" "^128 14"; do
  grep -qE "$want" <<<"$resources" || fail "no resource matching '$want'"
done
echo "Tarn image check: PE32 i386, Windows GUI, dialog 102 with its lists and icon 128; imports ${imports[*]}"
