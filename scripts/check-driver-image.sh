#!/usr/bin/env bash
# check-driver-image.sh SYS OBJDIR MAP: checks the cross-built driver image:
# PE32+ native subsystem entered at DriverEntry, imports from ntoskrnl.exe,
# ks.sys and BdaSup.sys only, nothing unresolved, and no static constructors
# (nothing runs them in a kernel image, so data they would fill stays zero).
set -euo pipefail
sys="$1" obj="$2" map="$3"
objdump=x86_64-w64-mingw32-objdump nm=x86_64-w64-mingw32-nm
fail() { echo "driver image check: $*" >&2; exit 1; }
headers="$($objdump -p "$sys")"

grep -qE '^Magic[[:space:]]+020b[[:space:]]+\(PE32\+\)' <<<"$headers" || fail "not a PE32+ image"
grep -qE '^Subsystem[[:space:]]+00000001[[:space:]]+\(NT native\)' <<<"$headers" || fail "not the native subsystem"

base=$((16#$(awk '/^ImageBase/ {print $2}' <<<"$headers")))
entry=$((16#$(awk '/^AddressOfEntryPoint/ {print $2}' <<<"$headers")))
driver_entry=$((16#$($nm "$sys" | awk '$3 == "DriverEntry" {print $1}')))
((base + entry == driver_entry)) || fail "the entry point is not DriverEntry"

imports="$(awk '/DLL Name:/ {print $3}' <<<"$headers" | sort | tr '\n' ' ')"
[[ "$imports" == "BdaSup.sys ks.sys ntoskrnl.exe " ]] || fail "imports from: $imports"

# Every imported function must be one its module exports (the link already
# refused undefined symbols): the import libraries list the exports.
libdir="$(dirname "$(x86_64-w64-mingw32-g++ -print-file-name=libntoskrnl.a)")"
declare -A importlib=([ntoskrnl.exe]="$libdir/libntoskrnl.a" [ks.sys]="$libdir/libks.a"
                      [BdaSup.sys]="$(dirname "$obj")/libBdaSup.a")
declare -A exports=()
for dll in "${!importlib[@]}"; do
  exports[$dll]=" $($nm "${importlib[$dll]}" 2>/dev/null | awk '$3 ~ /^__imp_/ {print substr($3, 7)}' | tr '\n' ' ') "
done
unresolved=()
while read -r dll name; do
  [[ "${exports[$dll]:-}" == *" $name "* ]] || unresolved+=("$dll!$name")
done < <(awk '/DLL Name:/ {dll = $3; next}
              dll && /^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[A-Za-z_]/ {print dll, $3}
              /^$/ {dll = ""}' <<<"$headers")
((${#unresolved[@]} == 0)) || fail "unresolved imports: ${unresolved[*]}"

ctors="$(for o in "$obj"/*.o; do
           $objdump -h "$o" | grep -qE '[[:space:]]\.(ctors|init_array)' && basename "$o"
         done || true)"
[[ -z "$ctors" ]] || fail "static constructors in: $ctors"
# The link map shows every .ctors input the image collected (from libraries too).
if grep -E '^[[:space:]]*\.ctors[[:space:]]+0x[0-9a-f]+[[:space:]]+0x[0-9a-f]*[1-9a-f]' "$map" >/dev/null; then
  fail "the image has a static-constructor list"
fi
echo "driver image check: PE32+ native, entry DriverEntry, imports $imports, no static constructors"
