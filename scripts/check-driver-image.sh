#!/usr/bin/env bash
# check-driver-image.sh SYS OBJDIR MAP: checks the cross-built driver image:
# PE32+ native subsystem entered at DriverEntry, NX-compatible and
# relocatable (dynamic base, relocations present), no section both writable
# and executable, imports from ntoskrnl.exe, ks.sys and BdaSup.sys only and
# each of them one the real module exports (cross/exports, cross/BdaSup.def),
# and no static constructors (nothing runs them in a kernel image, so data
# they would fill stays zero).
set -euo pipefail
sys="$1" obj="$2" map="$3"
objdump=x86_64-w64-mingw32-objdump nm=x86_64-w64-mingw32-nm
fail() { echo "driver image check: $*" >&2; exit 1; }
headers="$($objdump -p "$sys")"

grep -qE '^Magic[[:space:]]+020b[[:space:]]+\(PE32\+\)' <<<"$headers" || fail "not a PE32+ image"
grep -qE '^Subsystem[[:space:]]+00000001[[:space:]]+\(NT native\)' <<<"$headers" || fail "not the native subsystem"

dll_flags=$((16#$(awk '/^DllCharacteristics/ {print $2}' <<<"$headers")))
((dll_flags & 0x100)) || fail "not NX-compatible (IMAGE_DLLCHARACTERISTICS_NX_COMPAT)"
((dll_flags & 0x40)) || fail "not relocatable (IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE)"
grep -qE '^Entry 5 [0-9a-f]+ 0*[1-9a-f][0-9a-f]* Base Relocation Directory' <<<"$headers" ||
  fail "no base relocations"
# A section that is code and not read-only is writable and executable.
wx="$($objdump -h "$sys" | awk '/^ +[0-9]+ / {name = $2; next} /CODE/ && !/READONLY/ {print name}')"
[[ -z "$wx" ]] || fail "sections both writable and executable: $wx"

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
# Module and name of every import, one a line.
imported="$(awk '/DLL Name:/ {dll = $3; next}
                dll && /^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[A-Za-z_]/ {print dll, $3}
                /^$/ {dll = ""}' <<<"$headers")"
unresolved=()
while read -r dll name; do
  [[ "${exports[$dll]:-}" == *" $name "* ]] || unresolved+=("$dll!$name")
done <<<"$imported"
((${#unresolved[@]} == 0)) || fail "unresolved imports: ${unresolved[*]}"

# The import libraries declare more than the real modules export on x64:
# every import must also be on the project's list of their exports.
root="$(cd "$(dirname "$0")/.." && pwd)"
declare -A listed=(
  [ntoskrnl.exe]=" $(grep -v '^#' "$root/cross/exports/ntoskrnl.exe.txt" | tr '\n' ' ') "
  [ks.sys]=" $(grep -v '^#' "$root/cross/exports/ks.sys.txt" | tr '\n' ' ') "
  [BdaSup.sys]=" $(awk '/^EXPORTS/ {on = 1; next} on && NF {print $1}' "$root/cross/BdaSup.def" | tr '\n' ' ') ")
unlisted=()
while read -r dll name; do
  [[ "${listed[$dll]:-}" == *" $name "* ]] || unlisted+=("$dll!$name")
done <<<"$imported"
((${#unlisted[@]} == 0)) || fail "imports the real modules do not export: ${unlisted[*]}"

ctors="$(for o in "$obj"/*.o; do
           $objdump -h "$o" | grep -qE '[[:space:]]\.(ctors|init_array)' && basename "$o"
         done || true)"
[[ -z "$ctors" ]] || fail "static constructors in: $ctors"
# The link map shows every .ctors input the image collected (from libraries too).
if grep -E '^[[:space:]]*\.ctors[[:space:]]+0x[0-9a-f]+[[:space:]]+0x[0-9a-f]*[1-9a-f]' "$map" >/dev/null; then
  fail "the image has a static-constructor list"
fi
echo "driver image check: PE32+ native, entry DriverEntry, NX-compatible, relocatable, no W+X section," \
     "imports $imports(each a real export), no static constructors"
