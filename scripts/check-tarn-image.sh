#!/usr/bin/env bash
# check-tarn-image.sh EXE: checks the cross-built mode tool: a PE32 image for
# i386 (or a PE32+ image for x86-64), Windows GUI subsystem, importing from Windows system DLLs only (the
# C++ runtime is linked in: no libstdc++, libgcc or winpthread DLL), with its
# dialog, the dialog's list entries, its icon, its application manifest and
# its version information among its resources. Lists the imports.
set -euo pipefail
exe="$1"
fail() { echo "Tarn image check: $*" >&2; exit 1; }
if i686-w64-mingw32-objdump -f "$exe" 2>/dev/null | grep -qE '^architecture: i386,'; then
  prefix=i686-w64-mingw32 magic='010b[[:space:]]+\(PE32\)' kind="PE32 i386"
else
  prefix=x86_64-w64-mingw32 magic='020b[[:space:]]+\(PE32\+\)' kind="PE32+ x86-64"
  x86_64-w64-mingw32-objdump -f "$exe" 2>/dev/null | grep -qE '^architecture: i386:x86-64,' ||
    fail "not a PE image for i386 or x86-64"
fi
headers="$($prefix-objdump -p "$exe")"
grep -qE "^Magic[[:space:]]+$magic" <<<"$headers" || fail "not a $kind image"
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
# entries (DLGINIT, type 240) and icon 128 (an icon group, type 14); the
# manifest (1, type 24) and the version (1, VERSIONINFO).
resources="$($prefix-windres -i "$exe" -O rc)"
for want in "^102 DIALOGEX" "^102 240" "^128 14" "^1 24" "^1 VERSIONINFO"; do
  grep -qE "$want" <<<"$resources" || fail "no resource matching '$want'"
done
echo "Tarn image check: $kind, Windows GUI, dialog 102 with its lists, icon 128, manifest and version;" \
     "imports ${imports[*]}"
