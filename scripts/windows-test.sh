#!/usr/bin/env bash
# The Windows build under Wine: cross-builds the plug-ins (.mxe), the host
# DLLs, maxhost.exe and the in-process tests into build-windows/bin/, checks
# what each plug-in exports and imports, runs those tests under Wine, then
# runs the host program's end-to-end tests and the reproducibility
# comparison from the native build against maxhost.exe.
# Needs g++-mingw-w64-x86-64 and wine64 (scripts/test.sh installs them).
#   NATIVE_BUILD=DIR  native build holding the test programs (default: build)
#   JOBS=N            parallel build jobs (default: all processors)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
win=$root/build-windows
native=${NATIVE_BUILD:-build}
jobs=${JOBS:-$(nproc)}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
objdump=x86_64-w64-mingw32-objdump

elapsed() { echo "windows: $1 took $(($(date +%s) - $2)) s" >&2; }

start=$(date +%s)
cmake --no-warn-unused-cli -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DINSTRUMENTS_CROSS_TESTS=ON >/dev/null
cmake --build "$win" -j"$jobs"
elapsed "the cross build" "$start"

# A plug-in exports main and nothing else, imports the host calls from
# MaxAPI.dll and MaxAudio.dll, and no file needs a compiler runtime DLL.
fail=0
exportsOf() {
  "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[ *[0-9]+\]/ {print $NF}'
}
importsOf() { "$objdump" -p "$1" | awk '/DLL Name:/ {print $3}'; }
for plugin in "$win"/bin/*.mxe; do
  exports=$(exportsOf "$plugin" | tr '\n' ' ')
  if [ "$exports" != "main " ]; then
    echo "windows: $(basename "$plugin") exports '$exports', not only main" >&2
    fail=1
  fi
  for dll in MaxAPI.dll MaxAudio.dll; do
    if ! importsOf "$plugin" | grep -qx "$dll"; then
      echo "windows: $(basename "$plugin") does not import $dll" >&2
      fail=1
    fi
  done
done
for file in "$win"/bin/*.mxe "$win"/bin/*.dll "$win"/bin/maxhost.exe; do
  if importsOf "$file" | grep -Eiq '^(libstdc\+\+|libgcc|libwinpthread)'; then
    echo "windows: $(basename "$file") needs a compiler runtime DLL: $(importsOf "$file" | tr '\n' ' ')" >&2
    fail=1
  fi
done
[ "$fail" -eq 0 ] || exit 1
echo "windows: exports and imports as expected" >&2

start=$(date +%s)
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DINSTRUMENTS_TESTS=ON >/dev/null
cmake --build "$native" -j"$jobs" --target maxhost_cli_tests windows_reproducibility_tests
elapsed "the native test programs" "$start"

# Wine keeps its prefix in the build tree and writes nothing under $HOME. Its
# server and background services outlive the first run and would keep that
# run's output pipes open, so they start here with their output discarded.
export WINEPREFIX=$win/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
mkdir -p "$WINEPREFIX"
start=$(date +%s)
"$wineserver" -k >/dev/null 2>&1 || true  # one left over from an interrupted run
"$wineserver" -p >/dev/null 2>&1 </dev/null
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
"$wine" wineboot --init >/dev/null 2>&1 </dev/null
elapsed "the Wine prefix" "$start"

# The in-process tests of the elements, voices and objects, as Windows
# programs. A test that starts maxhost through sh cannot start a Windows
# program; the reproducibility comparison below renders that score instead.
start=$(date +%s)
ctest --test-dir "$win" --output-on-failure -j"$jobs" -E '^dripple\.maxhost\.example_reproducible$'
elapsed "the in-process tests under Wine" "$start"

export MAXHOST_COMMAND="$wine $win/bin/maxhost.exe"
export MAXHOST_FIXTURE_DIR=$win/tests/maxhost/fixture/plugins
export MAXHOST_PLUGIN_SUFFIX=.mxe

start=$(date +%s)
"$native/bin/maxhost_cli_tests" --gtest_brief=1
elapsed "the end-to-end tests under Wine" "$start"

start=$(date +%s)
status=0
"$native/bin/windows_reproducibility_tests" --gtest_brief=1 >"$win/reproducibility.log" 2>&1 || status=$?
grep -E '^reproducibility:' "$win/reproducibility.log" >&2 || true
elapsed "the reproducibility comparison" "$start"
if [ "$status" -ne 0 ]; then
  cat "$win/reproducibility.log" >&2
  exit "$status"
fi
# The independent reference models against the Windows build: the same
# samples on every reference score, at several rates and vector sizes.
if command -v python3 >/dev/null; then
  start=$(date +%s)
  for instrument in mandolin dripple bowed; do
    [ -f "$win/bin/$instrument~.mxe" ] || continue
    python3 tests/reference/compare.py "$MAXHOST_COMMAND" "$win/bin" "$root/mandolin/ExcitationTables.cpp" \
      "$instrument" tests/reference/scores/"$instrument"-*.score examples/"$instrument".score >"$win/reference-$instrument.log" 2>&1 ||
      { cat "$win/reference-$instrument.log" >&2; exit 1; }
    echo "windows: $instrument~ equals its reference model ($(grep -c 'frames equal' "$win/reference-$instrument.log") renders)" >&2
  done
  elapsed "the reference comparison under Wine" "$start"
fi
echo "windows: all passed" >&2
