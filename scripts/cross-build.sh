#!/usr/bin/env bash
# cross-build.sh [OUTDIR]: builds the real-platform deliverables with Debian's
# mingw-w64 toolchain: OUTDIR/veltomarlin.sys (x64 kernel-mode AVStream
# minidriver from driver/, packed with its inf into OUTDIR/package/),
# OUTDIR/checked/veltomarlin.sys (the same with assertions on, for the tests)
# and OUTDIR/Tarn.exe and Tarn64.exe (the mode tool from tool/, 32 and 64 bits).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/build-win}")"
bash "$root/scripts/deps.sh"
rm -rf "$out/obj/driver" "$out/obj/driver-checked" "$out/checked" "$out/package"
mkdir -p "$out/obj" "$out/package" "$out/checked"

cxx=x86_64-w64-mingw32-g++
dlltool=x86_64-w64-mingw32-dlltool
sysroot="$(dirname "$($cxx -print-file-name=include/ddk/wdm.h)")"
[[ -f "$sysroot/wdm.h" ]] || sysroot=/usr/x86_64-w64-mingw32/include/ddk

# Kernel rules: no exceptions, RTTI or C++ library; no red zone (interrupts
# use the kernel stack); the kernel headers before the user-mode ones; the
# names mingw-w64 lacks from the compatibility header. Each function and
# object in a section of its own, so that the link drops what nothing uses.
cxxflags=(-std=c++17 -O2 -g -Wall -Wextra -Werror -Wno-multichar -ffunction-sections -fdata-sections
          -fno-exceptions -fno-rtti -fcheck-new -nostdinc++ -fno-threadsafe-statics
          -ffreestanding -fno-stack-protector -mno-red-zone -fno-builtin-printf
          -isystem "$sysroot" -include "$root/cross/mingw_compat.h")

# The driver's sources are those its hosted build lists.
mapfile -t sources < <(sed -n '/^add_library(veltomarlin/,/^)/p' "$root/driver/CMakeLists.txt" |
                       grep -oE '[A-Za-z0-9_/]+\.cpp')

# BdaSup.sys has no import library in the toolchain: made from its exports.
"$dlltool" --dllname BdaSup.sys --def "$root/cross/BdaSup.def" --output-lib "$out/obj/libBdaSup.a"

compile() {  # driver source -> object
  "$cxx" "${cxxflags[@]}" "${variant[@]}" -c "$root/driver/$1" -o "$obj/${1//\//_}.o"
}
export -f compile; export root cxx

# link_driver OBJDIR SYS [COMPILER FLAGS...]: the driver's sources compiled
# into OBJDIR and linked into SYS, which is checked.
link_driver() {
  obj="$1" sys="$2"; shift 2
  variant=("$@")
  mkdir -p "$obj"
  export obj
  printf '%s\n' "${sources[@]}" | xargs -P2 -I{} bash -c "$(declare -p cxxflags variant); compile {}"
  local objs=()
  for s in "${sources[@]}"; do objs+=("$obj/${s//\//_}.o"); done
  "$cxx" -nostdlib -shared -o "$sys" "${objs[@]}" \
    -Wl,--subsystem,native -Wl,--entry,DriverEntry -Wl,--image-base,0x140000000 \
    -Wl,--exclude-all-symbols -Wl,--dynamicbase -Wl,--nxcompat -Wl,--no-undefined -Wl,--gc-sections \
    -Wl,-Map,"$obj/veltomarlin.map" -L"$out/obj" -lntoskrnl -lks -lksguid -lBdaSup -luuid -lgcc
  bash "$root/scripts/check-driver-image.sh" "$sys" "$obj" "$obj/veltomarlin.map"
}

# The shipping (free) image; and the checked image of the same sources with
# the assertions and IRQL checks on (DBG=1), as the linked driver is built,
# for the tests: it stays unstripped and is never packaged.
link_driver "$out/obj/driver" "$out/veltomarlin.sys"
link_driver "$out/obj/driver-checked" "$out/checked/veltomarlin.sys" -DDBG=1
echo "built $out/checked/veltomarlin.sys (assertions on, for the tests)"

# The shipped image without debug information; a debugger finds it in
# veltomarlin.sys.debug next to it.
objcopy=x86_64-w64-mingw32-objcopy
"$objcopy" --only-keep-debug "$out/veltomarlin.sys" "$out/veltomarlin.sys.debug"
"$objcopy" --strip-all "$out/veltomarlin.sys"

cp "$root/driver/veltomarlin.inf" "$out/package/"
# Test-signed with a certificate made here (for a machine in test-signing
# mode; README "Installing on Windows"). The catalog needs Microsoft's
# Inf2Cat and signtool.
if ! command -v osslsigncode >/dev/null || ! command -v openssl >/dev/null; then
  cp "$out/veltomarlin.sys" "$out/package/"
else
  cert="$out/obj/VeltoMarlinTest"
  [[ -f "$cert.pem" ]] ||
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Velto Marlin Test" \
      -addext "extendedKeyUsage=codeSigning" -keyout "$cert.key" -out "$cert.pem" 2>/dev/null
  osslsigncode sign -certs "$cert.pem" -key "$cert.key" -h sha256 -n "Velto Marlin" \
    -in "$out/veltomarlin.sys" -out "$out/package/veltomarlin.sys" >/dev/null
  openssl x509 -in "$cert.pem" -outform der -out "$out/package/VeltoMarlinTest.cer"
fi
echo "built $out/veltomarlin.sys (debug information in veltomarlin.sys.debug) and $out/package/"

# ---------------------------------------------------------------- Tarn
# The mode tool: a GUI program from the same tool/ sources, over the real
# Win32, COM and DirectShow headers and the dialog framework's backend over
# the system's dialog manager; its resources compiled from tool/Tarn.rc, with
# the application manifest and version information of tool/Tarn_win.rc; the
# C++ runtime linked in, so that it needs the system's DLLs only. The hosted
# build's stand-ins of those headers must agree with them first. Tarn.exe is
# the 32-bit program, Tarn64.exe the same for x64.
bash "$root/scripts/check-win32-stand-ins.sh"
# The tool's sources as its hosted build lists them; the framework's
# platform-neutral sources and its Windows backend and entry.
mapfile -t tarn_sources < <(sed -n '/^add_library(tarn_tool/,/^)/p' "$root/tool/CMakeLists.txt" |
                            grep -oE '[A-Za-z0-9_/]+\.cpp' | sed 's|^|tool/|')
tarn_sources+=(platform/ui/src/afx.cpp platform/ui/src/headless.cpp
               platform/ui/src/win32_backend.cpp platform/ui/src/win32_main.cpp)
compile_user() {  # source -> object
  "$ucxx" "${ucxxflags[@]}" -c "$root/$1" -o "$tobj/${1//\//_}.o"
}
export -f compile_user

build_tarn() {  # toolchain prefix, program name
  local prefix="$1" exe="$2"
  tobj="$out/obj/${exe%.exe}"
  rm -rf "$tobj" "$out/$exe"
  mkdir -p "$tobj"
  ucxx=$prefix-g++
  ucxxflags=(-std=c++17 -O2 -Wall -Wextra -Werror -I"$root/tool" -I"$root/platform/ui/include"
             -I"$root/platform/ui/host/include" -include "$root/cross/mingw_compat_user.h")
  export tobj ucxx
  printf '%s\n' "${tarn_sources[@]}" | xargs -P2 -I{} bash -c "$(declare -p ucxxflags); compile_user {}"
  "$prefix-windres" -I"$root/tool" "$root/tool/Tarn.rc" -O coff -o "$tobj/Tarn_res.o"
  "$prefix-windres" -I"$root/tool" "$root/tool/Tarn_win.rc" -O coff -o "$tobj/Tarn_win_res.o"
  local tobjs=("$tobj/Tarn_res.o" "$tobj/Tarn_win_res.o")
  for s in "${tarn_sources[@]}"; do tobjs+=("$tobj/${s//\//_}.o"); done
  "$ucxx" -mwindows -static -static-libgcc -static-libstdc++ -o "$out/$exe" "${tobjs[@]}" \
    -lole32 -loleaut32 -luuid -lstrmiids -lcomctl32 -lgdi32 -luser32 -lkernel32
  bash "$root/scripts/check-tarn-image.sh" "$out/$exe"
  echo "built $out/$exe"
}
build_tarn i686-w64-mingw32 Tarn.exe
build_tarn x86_64-w64-mingw32 Tarn64.exe
