#!/usr/bin/env bash
# The whole test suite: installs what is missing, checks the sources' layout
# (.clang-format), then builds and tests the
# Release build and the AddressSanitizer + UndefinedBehaviorSanitizer build,
# with the scalar lanes and in WebAssembly the voices' block forms, then the
# stage checks (fuzzers, thread test, soak), the Windows build under Wine and
# the ARM64 build under qemu-user.
#   SOAK_MINUTES=N  minutes of audio per instrument in the soak (default 30)
#   FUZZ_SECONDS=N  time per fuzzer (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

# The fuzzers need clang and its runtime, the Windows build MinGW-w64 and Wine,
# the format check clang-format; Pd for Windows is built from its source
# package (apt-get source needs dpkg-dev; makefile.mingw needs make); the
# ARM64 build the AArch64 cross compiler and qemu-user; the WebAssembly
# block forms clang-19 with the wasm32 runtimes and node.
bash scripts/setup.sh clang libclang-rt-14-dev g++-mingw-w64-x86-64 wine64 clang-format dpkg-dev \
  g++-aarch64-linux-gnu qemu-user clang-19 lld-19 libc++-19-dev-wasm32 libc++abi-19-dev-wasm32 \
  libclang-rt-19-dev-wasm32 wasi-libc nodejs

echo "== Format" >&2
bash scripts/format-check.sh

jobs=$(nproc)

echo "== Release build" >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DINSTRUMENTS_TESTS=ON -DINSTRUMENTS_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Scalar lanes (the block forms and the reference comparisons)" >&2
cmake -S . -B build-scalar -DCMAKE_BUILD_TYPE=Release -DINSTRUMENTS_TESTS=ON -DINSTRUMENTS_BENCH=OFF \
  -DINSTRUMENTS_SCALAR_LANES=ON -DINSTRUMENTS_PD=OFF -DINSTRUMENTS_LV2=OFF >/dev/null
cmake --build build-scalar -j"$jobs" --target mandolin_block_forms_test dripple_block_forms_test bowed_block_forms_test \
  elements_tests maxhost mandolin_plugin dripple_plugin bowed_plugin
ctest --test-dir build-scalar --output-on-failure -j"$jobs" -R 'BlockForms|^reference\.|LinearDelay'
for instrument in mandolin dripple bowed; do
  for b in build build-scalar; do
    "$b/bin/maxhost" render "$instrument~" examples/"$instrument".score --path "$b/plugins" \
      -o "$b/example-$instrument.wav" >/dev/null 2>&1
  done
  cmp build/example-"$instrument".wav build-scalar/example-"$instrument".wav
done
echo "test: the scalar lanes render each example to the vector lanes' bytes" >&2

echo "== Unoptimised build (the block forms at -O0, where nothing is inlined but what must be)" >&2
cmake -S . -B build-debug -DCMAKE_BUILD_TYPE=Debug -DINSTRUMENTS_TESTS=ON -DINSTRUMENTS_BENCH=OFF \
  -DINSTRUMENTS_PD=OFF -DINSTRUMENTS_LV2=OFF >/dev/null
cmake --build build-debug -j"$jobs" --target mandolin_block_forms_test dripple_block_forms_test bowed_block_forms_test \
  bowed_voice_test elements_tests
ctest --test-dir build-debug --output-on-failure -j"$jobs" -R 'BlockForms|LinearDelay|BowedVoice'

echo "== WebAssembly lanes (the block forms in node)" >&2
bash scripts/wasm-test.sh

echo "== Sanitizer build (address, undefined)" >&2
cmake -S . -B build-san -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTRUMENTS_SANITIZE=ON -DINSTRUMENTS_TESTS=ON -DINSTRUMENTS_BENCH=OFF >/dev/null
cmake --build build-san -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-san --output-on-failure -j"$jobs"

echo "== Stage checks" >&2
bash scripts/stage-test.sh

echo "== Windows build under Wine" >&2
bash scripts/windows-test.sh

echo "== ARM64 build under qemu-user" >&2
bash scripts/arm64-test.sh

echo "test: all passed" >&2
