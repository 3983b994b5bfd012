#!/usr/bin/env bash
# The Windows build under Wine: cross-builds the plug-ins (.mxe), the Pd
# externals (.m_amd64), the host DLLs, maxhost.exe and the in-process tests
# into build-windows/bin/, checks what each plug-in and external exports and
# imports, runs those tests under Wine, then runs the host program's
# end-to-end tests and the reproducibility comparison from the native build
# against maxhost.exe. Then Pd for Windows, built from Debian's source
# package (scripts/windows-pd.sh), plays the Pd comparison patches with the
# Windows externals, which must give the Linux maxhost's samples, opens the
# help patches, and finds the externals installed in %AppData%\Pd.
# Needs g++-mingw-w64-x86-64, wine64 and dpkg-dev (scripts/test.sh installs
# them) and the Debian archive (for Pd's source package).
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
# A Pd external exports its setup function and nothing else, and imports
# Pd's functions from pd.dll.
for external in "$win"/bin/*.m_amd64; do
  name=$(basename "$external" .m_amd64)
  # Pd's name of the setup function: "mandolin_tilde_setup", and for a name
  # with a dot "setup_mandolin0x2emtof".
  setup=${name//\~/_tilde}_setup
  [[ $name == *.* ]] && setup=setup_${name//./0x2e}
  exports=$(exportsOf "$external" | tr '\n' ' ')
  if [ "$exports" != "$setup " ]; then
    echo "windows: $(basename "$external") exports '$exports', not only $setup" >&2
    fail=1
  fi
  if ! importsOf "$external" | grep -qx pd.dll; then
    echo "windows: $(basename "$external") does not import pd.dll" >&2
    fail=1
  fi
done
for file in "$win"/bin/*.mxe "$win"/bin/*.m_amd64 "$win"/bin/*.dll "$win"/bin/maxhost.exe; do
  if importsOf "$file" | grep -Eiq '^(libstdc\+\+|libgcc|libwinpthread)'; then
    echo "windows: $(basename "$file") needs a compiler runtime DLL: $(importsOf "$file" | tr '\n' ' ')" >&2
    fail=1
  fi
done
[ "$fail" -eq 0 ] || exit 1
echo "windows: exports and imports as expected" >&2

start=$(date +%s)
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DINSTRUMENTS_TESTS=ON >/dev/null
cmake --build "$native" -j"$jobs" --target maxhost_cli_tests windows_reproducibility_tests maxhost \
  mandolin_plugin dripple_plugin bowed_plugin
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
# Pd for Windows under Wine, with the Windows externals.
if command -v python3 >/dev/null && [ -f "$win/bin/mandolin~.m_amd64" ]; then
  start=$(date +%s)
  JOBS=$jobs bash scripts/windows-pd.sh "$win/pd-windows"
  elapsed "Pd for Windows from its source package" "$start"
  pd_windows="$wine $win/pd-windows/bin/pd.com"
  # Wine's audio drivers are not wanted: pd.com runs with -noaudio.
  export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winealsa.drv=d;winepulse.drv=d"

  # The three instruments side by side: each case starts a Pd under Wine.
  start=$(date +%s)
  instruments=(mandolin dripple bowed)
  pids=()
  for instrument in "${instruments[@]}"; do
    python3 tests/pd/compare_pd.py "$pd_windows" "$native/bin/maxhost" "$native/plugins" "$win/bin" \
      "$instrument" >"$win/pd-compare-$instrument.log" 2>&1 &
    pids+=($!)
  done
  status=0
  for k in "${!instruments[@]}"; do
    instrument=${instruments[$k]}
    if wait "${pids[$k]}"; then
      echo "windows: $instrument~ in Pd for Windows equals the Linux maxhost ($(grep -c 'frames equal' \
        "$win/pd-compare-$instrument.log") recordings)" >&2
    else
      cat "$win/pd-compare-$instrument.log" >&2
      status=1
    fi
  done
  [ "$status" -eq 0 ] || exit 1
  elapsed "the Pd comparison under Wine" "$start"

  start=$(date +%s)
  python3 tests/pd/checks_pd.py help "$pd_windows" "$win/bin" >"$win/pd-help.log" 2>&1 ||
    { cat "$win/pd-help.log" >&2; exit 1; }
  echo "windows: the help patches open and play in Pd for Windows without an error" >&2

  # Installed as the README says, each external in a folder of its own in
  # %AppData%\Pd, Pd finds them with no path given.
  appdata=$("$wine" winepath -u "$("$wine" cmd /c echo %AppData% 2>/dev/null | tr -d '\r')" 2>/dev/null)
  rm -rf "$appdata/Pd"
  for external in "$win"/bin/*.m_amd64; do
    name=$(basename "$external" .m_amd64)
    mkdir -p "$appdata/Pd/$name"
    cp "$external" "$appdata/Pd/$name/"
    for patch in "$win/bin/$name"-*.pd; do
      if [ -e "$patch" ]; then cp "$patch" "$appdata/Pd/$name/"; fi
    done
  done
  python3 tests/pd/checks_pd.py installed "$pd_windows" "$appdata/Pd" >"$win/pd-installed.log" 2>&1 ||
    { cat "$win/pd-installed.log" >&2; exit 1; }
  rm -rf "$appdata/Pd"
  echo "windows: Pd for Windows finds the externals installed in %AppData%\\Pd" >&2
  elapsed "the help patches and the installation under Wine" "$start"
fi
# The CLAP plug-ins for Windows played under Wine (the Linux CLAP samples
# bit for bit), the VST3 ones built and inspected.
if [ -d /usr/share/dpf ]; then
  start=$(date +%s)
  NATIVE_BUILD=$native JOBS=$jobs bash scripts/windows-clap.sh
  elapsed "the CLAP and VST3 plug-ins for Windows" "$start"
fi
echo "windows: all passed" >&2
