#!/usr/bin/env bash
# check-win32-stand-ins.sh: compares the hosted build's Win32, COM and
# DirectShow stand-ins (platform/win32/include) with mingw-w64's headers:
# every GUID and every numeric #define they share must have the same value
# (a value of ours the real platform does not have would let the hosted
# build hide a fault). GUIDs mingw-w64 lacks are compared with the
# cross-build's compatibility values; other names it lacks are listed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mingw="$(dirname "$(i686-w64-mingw32-g++ -print-file-name=include/windows.h)")"
[[ -f "$mingw/windows.h" ]] || mingw=/usr/share/mingw-w64/include
ours=("$root"/platform/win32/include/*.h)
fail() { echo "Win32 stand-in check: $*" >&2; exit 1; }

# "NAME v1 ... v11" with the values in lower-case hex, for every GUID
# defined with literal values (DEFINE_GUID, OUR_GUID_ENTRY, or a STATIC_
# value list).
guids() {
  cat "$@" | tr '\n\\' '  ' |
    grep -oE '((DEFINE_GUID|OUR_GUID_ENTRY)\([[:space:]]*[A-Za-z_][A-Za-z0-9_]*[[:space:]]*|#[[:space:]]*define[[:space:]]+STATIC_[A-Za-z0-9_]+[[:space:]]+)(,?[[:space:]]*0[xX][0-9A-Fa-f]+[Ll]?){11}' |
    awk -f "$root/scripts/lib/normalize.awk" -v mode=guid
}
# "NAME value" (32-bit, hex) for every #define of a plain number, with
# names defined as another name resolved.
defines() {
  awk -f "$root/scripts/lib/normalize.awk" -v mode=define "$@"
}

mismatches=()
# GUIDs: ours against mingw-w64's, then against the compatibility header.
declare -A real=()
while read -r name values; do real[$name]="$values"; done < <(guids "$mingw"/*.h)
while read -r name values; do real[$name]="${real[$name]:-$values}"; done < <(guids "$root/cross/bda_categories.h" |
                                                                               sed 's/^STATIC_//')
guid_count=0
while read -r name values; do
  [[ "$name" == KSPROPSETID_BdaCtrl ]] && continue  # the card's own set
  guid_count=$((guid_count + 1))
  [[ -n "${real[$name]:-}" ]] || { mismatches+=("$name: no such GUID on the real platform"); continue; }
  [[ "${real[$name]}" == "$values" ]] || mismatches+=("$name: ours {$values}, real {${real[$name]}}")
done < <(guids "${ours[@]}" | sort -u)

# Numbers: a name may have several real values (per header); ours must be one.
our_defines="$(defines "${ours[@]}" | sort -u)"
declare -A realdef=()
while read -r name value; do realdef[$name]+=" $value "; done < <(
  defines "$mingw"/*.h | awk 'NR == FNR {ours[$1] = 1; next} $1 in ours' <(echo "$our_defines") -)
missing=()
define_count=0
while read -r name value; do
  define_count=$((define_count + 1))
  if [[ -z "${realdef[$name]:-}" ]]; then
    missing+=("$name")
  elif [[ "${realdef[$name]}" != *" $value "* ]]; then
    mismatches+=("$name: ours 0x$value, real$(tr -s ' ' <<<"${realdef[$name]}" | sed 's/ \([0-9a-f]\)/ 0x\1/g')")
  fi
done <<<"$our_defines"

((${#mismatches[@]} == 0)) || fail "$(printf '\n  %s' "${mismatches[@]}")"
echo "Win32 stand-in check: $guid_count GUIDs and $define_count numbers as on the real platform${missing:+; not in mingw-w64: ${missing[*]}}"
