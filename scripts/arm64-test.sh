#!/usr/bin/env bash
# The ARM64 build under qemu-user: cross-builds maxhost, the plug-ins, the Pd
# externals, the LV2 bundle and the in-process tests for aarch64 Linux into
# build-arm64/ (cmake/aarch64-linux-gnu.cmake), checks what each Pd
# external and LV2 plug-in exports, runs those tests under qemu-aarch64 (the
# voices' block forms held to their one-sample forms in NEON lanes among
# them), then the reference comparisons against the ARM64 maxhost, and a
# render of each example score that must equal the native (x86-64) one byte
# for byte.
# Needs g++-aarch64-linux-gnu and qemu-user (scripts/test.sh installs them).
#   NATIVE_BUILD=DIR  native build holding maxhost and the plug-ins (default: build)
#   JOBS=N            parallel build jobs (default: all processors)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
arm=$root/build-arm64
native=${NATIVE_BUILD:-build}
jobs=${JOBS:-$(nproc)}
qemu="qemu-aarch64 -L /usr/aarch64-linux-gnu"

elapsed() { echo "arm64: $1 took $(($(date +%s) - $2)) s" >&2; }

start=$(date +%s)
cmake --no-warn-unused-cli -S . -B "$arm" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
  -DINSTRUMENTS_CROSS_TESTS=ON >/dev/null
cmake --build "$arm" -j"$jobs"
elapsed "the cross build" "$start"

# Every output is an AArch64 file; a Pd external exports its setup function,
# an LV2 plug-in lv2_descriptor, a plug-in main.
fail=0
exports() { aarch64-linux-gnu-nm -D --defined-only "$1" | awk '$2 == "T" {print $3}'; }
check() {  # FILE SYMBOL
  if ! file -L "$1" | grep -q 'ARM aarch64'; then
    echo "arm64: $1 is not an AArch64 file" >&2
    fail=1
  elif ! exports "$1" | grep -qx "$2"; then
    echo "arm64: $(basename "$1") does not export $2" >&2
    fail=1
  fi
}
for name in mandolin dripple bowed; do
  check "$arm/plugins/$name~.so" main
  check "$arm/pd/$name~.pd_linux" "${name}_tilde_setup"
  check "$arm/lv2/physical-instruments.lv2/$name.so" lv2_descriptor
  [ -f "$arm/lv2/physical-instruments.lv2/$name.ttl" ] || { echo "arm64: no $name.ttl in the bundle" >&2; fail=1; }
done
check "$arm/pd/mandolin.mtof.pd_linux" setup_mandolin0x2emtof
check "$arm/pd/bowed.mtof.pd_linux" setup_bowed0x2emtof
[ "$fail" -eq 0 ] || exit 1
echo "arm64: the externals and plug-ins are AArch64 files with their entry points" >&2

# The in-process tests of the elements, voices and objects, under qemu. A
# test that starts maxhost through sh cannot start an AArch64 program; the
# example renders below cover that score.
start=$(date +%s)
ctest --test-dir "$arm" --output-on-failure -j"$jobs" -E '^dripple\.maxhost\.example_reproducible$'
elapsed "the in-process tests under qemu" "$start"

# The reference models against the ARM64 maxhost.
start=$(date +%s)
for instrument in mandolin dripple bowed; do
  python3 tests/reference/compare.py "$qemu $arm/bin/maxhost" "$arm/plugins" "$root/mandolin/ExcitationTables.cpp" \
    "$instrument" tests/reference/scores/"$instrument"-*.score examples/"$instrument".score >"$arm/reference-$instrument.log" 2>&1 ||
    { cat "$arm/reference-$instrument.log" >&2; exit 1; }
  echo "arm64: $instrument~ equals its reference model ($(grep -c 'frames equal' "$arm/reference-$instrument.log") renders)" >&2
done
elapsed "the reference comparison under qemu" "$start"

# Each example score rendered by both builds: the same bytes.
start=$(date +%s)
cmake --build "$native" -j"$jobs" --target maxhost mandolin_plugin dripple_plugin bowed_plugin >/dev/null
mkdir -p "$arm/renders"
for instrument in mandolin dripple bowed; do
  for vs in 64 1; do
    out=$arm/renders/$instrument-$vs
    "$native/bin/maxhost" render "$instrument~" examples/"$instrument".score --path "$native/plugins" --vs "$vs" \
      -o "$out-x86-64.wav" >/dev/null 2>&1
    $qemu "$arm/bin/maxhost" render "$instrument~" examples/"$instrument".score --path "$arm/plugins" --vs "$vs" \
      -o "$out-arm64.wav" >/dev/null 2>&1
    cmp "$out-x86-64.wav" "$out-arm64.wav" || { echo "arm64: examples/$instrument.score at vectors of $vs differs" >&2; exit 1; }
  done
  echo "arm64: examples/$instrument.score renders to the x86-64 bytes (vectors of 64 and 1)" >&2
done
elapsed "the example renders" "$start"
echo "arm64: all passed" >&2
