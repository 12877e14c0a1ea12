#!/usr/bin/env bash
# cross-build.sh [OUTDIR]: builds the real-platform deliverables with Debian's
# mingw-w64 toolchain: OUTDIR/veltomarlin.sys (x64 kernel-mode AVStream
# minidriver from driver/, packed with its inf into OUTDIR/package/).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/build-win}")"
bash "$root/scripts/deps.sh"
obj="$out/obj/driver"
rm -rf "$obj" "$out/package"
mkdir -p "$obj" "$out/package"

cxx=x86_64-w64-mingw32-g++
dlltool=x86_64-w64-mingw32-dlltool
sysroot="$(dirname "$($cxx -print-file-name=include/ddk/wdm.h)")"
[[ -f "$sysroot/wdm.h" ]] || sysroot=/usr/x86_64-w64-mingw32/include/ddk

# Kernel rules: no exceptions, RTTI or C++ library; no red zone (interrupts
# use the kernel stack); the kernel headers before the user-mode ones; the
# names mingw-w64 lacks from the compatibility header.
cxxflags=(-std=c++17 -O2 -Wall -Wextra -Werror -Wno-multichar
          -fno-exceptions -fno-rtti -fcheck-new -nostdinc++ -fno-threadsafe-statics
          -ffreestanding -fno-stack-protector -mno-red-zone -fno-builtin-printf
          -isystem "$sysroot" -include "$root/cross/mingw_compat.h")

# The driver's sources are those its hosted build lists.
mapfile -t sources < <(sed -n '/^add_library(veltomarlin/,/^)/p' "$root/driver/CMakeLists.txt" |
                       grep -oE '[A-Za-z0-9_/]+\.cpp')

compile() {  # driver source -> object
  "$cxx" "${cxxflags[@]}" -c "$root/driver/$1" -o "$obj/${1//\//_}.o"
}
export -f compile; export root obj cxx
printf '%s\n' "${sources[@]}" | xargs -P2 -I{} bash -c "$(declare -p cxxflags); compile {}"

# BdaSup.sys has no import library in the toolchain: made from its exports.
"$dlltool" --dllname BdaSup.sys --def "$root/cross/BdaSup.def" --output-lib "$out/obj/libBdaSup.a"

objs=()
for s in "${sources[@]}"; do objs+=("$obj/${s//\//_}.o"); done
"$cxx" -nostdlib -shared -o "$out/veltomarlin.sys" "${objs[@]}" \
  -Wl,--subsystem,native -Wl,--entry,DriverEntry -Wl,--image-base,0x140000000 \
  -Wl,--exclude-all-symbols -Wl,--dynamicbase -Wl,--nxcompat -Wl,--no-undefined \
  -Wl,-Map,"$out/obj/veltomarlin.map" -L"$out/obj" -lntoskrnl -lks -lksguid -lBdaSup -luuid -lgcc
bash "$root/scripts/check-driver-image.sh" "$out/veltomarlin.sys" "$obj" "$out/obj/veltomarlin.map"

cp "$out/veltomarlin.sys" "$root/driver/veltomarlin.inf" "$out/package/"
echo "built $out/veltomarlin.sys and $out/package/"
