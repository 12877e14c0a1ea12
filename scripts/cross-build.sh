#!/usr/bin/env bash
# cross-build.sh [OUTDIR]: builds the real-platform deliverables with Debian's
# mingw-w64 toolchain: OUTDIR/veltomarlin.sys (x64 kernel-mode AVStream
# minidriver from driver/, packed with its inf into OUTDIR/package/) and
# OUTDIR/Tarn.exe (the 32-bit mode tool from tool/).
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

# ---------------------------------------------------------------- Tarn
# The mode tool: a 32-bit GUI program from the same tool/ sources, over the
# real Win32, COM and DirectShow headers and the dialog framework's backend
# over the system's dialog manager; its resources compiled from tool/Tarn.rc;
# the C++ runtime linked in, so that it needs the system's DLLs only. The
# hosted build's stand-ins of those headers must agree with them first.
bash "$root/scripts/check-win32-stand-ins.sh"
tobj="$out/obj/tarn"
rm -rf "$tobj" "$out/Tarn.exe"
mkdir -p "$tobj"
ucxx=i686-w64-mingw32-g++
windres=i686-w64-mingw32-windres
ucxxflags=(-std=c++17 -O2 -Wall -Wextra -Werror -I"$root/tool" -I"$root/platform/ui/include"
           -I"$root/platform/ui/host/include" -include "$root/cross/mingw_compat_user.h")
# The tool's sources as its hosted build lists them; the framework's
# platform-neutral sources and its Windows backend and entry.
mapfile -t tarn_sources < <(sed -n '/^add_library(tarn_tool/,/^)/p' "$root/tool/CMakeLists.txt" |
                            grep -oE '[A-Za-z0-9_/]+\.cpp' | sed 's|^|tool/|')
tarn_sources+=(platform/ui/src/afx.cpp platform/ui/src/headless.cpp
               platform/ui/src/win32_backend.cpp platform/ui/src/win32_main.cpp)
compile_user() {  # source -> object
  "$ucxx" "${ucxxflags[@]}" -c "$root/$1" -o "$tobj/${1//\//_}.o"
}
export -f compile_user; export tobj ucxx
printf '%s\n' "${tarn_sources[@]}" | xargs -P2 -I{} bash -c "$(declare -p ucxxflags); compile_user {}"
"$windres" -I"$root/tool" "$root/tool/Tarn.rc" -O coff -o "$tobj/Tarn_res.o"

tobjs=("$tobj/Tarn_res.o")
for s in "${tarn_sources[@]}"; do tobjs+=("$tobj/${s//\//_}.o"); done
"$ucxx" -mwindows -static -static-libgcc -static-libstdc++ -o "$out/Tarn.exe" "${tobjs[@]}" \
  -lole32 -loleaut32 -luuid -lstrmiids -lcomctl32 -lgdi32 -luser32 -lkernel32
bash "$root/scripts/check-tarn-image.sh" "$out/Tarn.exe"
echo "built $out/Tarn.exe"
