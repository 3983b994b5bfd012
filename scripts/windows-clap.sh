#!/usr/bin/env bash
# The Windows CLAP and VST3 plug-ins: cross-builds them and claprender.exe
# with MinGW-w64 into build-windows/, checks that each binary imports only
# the system's DLLs and exports only its format's entry points, then plays
# the CLAP plug-ins through claprender.exe under Wine: CLAP's rules, and the
# Linux CLAP plug-ins' samples bit for bit (tests/clap/checks_clap.py
# windows). The VST3 plug-ins are built and inspected, not played.
# Needs the native build (NATIVE_BUILD, default build) with the CLAP
# plug-ins and lv2render, g++-mingw-w64-x86-64-posix and wine64.
#   JOBS=N  parallel build jobs (default 6)
set -euo pipefail
cd "$(dirname "$0")/.."
win=build-windows
native=${NATIVE_BUILD:-build}
jobs=${JOBS:-6}
cmake --no-warn-unused-cli -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(claprender)
for stem in mandolin dripple bowed; do targets+=(dpf_$stem-clap dpf_$stem-vst3); done
cmake --build "$win" -j"$jobs" --target "${targets[@]}"

fail=0
check_binary() {  # FILE EXPECTED-EXPORTS
  local exports imports
  exports=$(x86_64-w64-mingw32-objdump -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    awk '/^\t\[ *[0-9]+\]/ {print $NF}' | sort | tr '\n' ' ')
  imports=$(x86_64-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/ {print $3}' | sort | tr '\n' ' ')
  if [ "$exports" != "$2" ]; then echo "windows-clap: $1 exports '$exports', not '$2'" >&2; fail=1; fi
  if [ "$imports" != "KERNEL32.dll msvcrt.dll " ]; then echo "windows-clap: $1 imports $imports" >&2; fail=1; fi
}
for name in Mandolin Dripple Bowed; do
  check_binary "$win/dpf-plugins/clap/$name.clap" "DllMain clap_entry "
  check_binary "$win/dpf-plugins/vst3/$name.vst3/Contents/x86_64-win/$name.vst3" "DllMain ExitDll GetPluginFactory InitDll "
done
[ $fail -eq 0 ]

python=/usr/bin/python3
$python tests/clap/checks_clap.py windows "$native/bin/lv2render" "$native/lv2/physical-instruments.lv2" \
  "$native/bin/claprender" "$native/dpf-plugins/clap" /usr/lib/wine/wine64 "$win/bin/claprender.exe" \
  "$win/dpf-plugins/clap"
