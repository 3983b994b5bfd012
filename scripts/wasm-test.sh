#!/usr/bin/env bash
# The lanes in WebAssembly: builds each voice's block-forms test for wasm32
# WASI with Debian's clang-19, in the SIMD128 form of host/Lanes.h and in
# its scalar form, and runs them in node (cmake/wasi-run.cjs). WebAssembly
# has no flush-to-zero mode, so these also hold the block forms to the
# one-sample forms where subnormal values are computed in full.
# Needs clang-19, lld-19, libc++-19-dev-wasm32, libc++abi-19-dev-wasm32,
# libclang-rt-19-dev-wasm32, wasi-libc, libgtest-dev (its sources) and node.
#   JOBS=N  parallel compile jobs (default: all processors)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-wasm
jobs=${JOBS:-$(nproc)}
gtest=/usr/src/googletest/googletest
mkdir -p "$out"

elapsed() { echo "wasm: $1 took $(($(date +%s) - $2)) s" >&2; }

start=$(date +%s)
status=0
for form in simd128 scalar; do
  flags=(--target=wasm32-wasi -std=c++20 -O2 -ffp-contract=off -fno-exceptions -Wall -Wextra
    -I"$root" -I"$root/standin" -I"$gtest/include" -I"$gtest"
    -DGTEST_HAS_PTHREAD=0 -DGTEST_HAS_EXCEPTIONS=0 -DGTEST_HAS_STREAM_REDIRECTION=0 -DGTEST_HAS_DEATH_TEST=0)
  [ "$form" = simd128 ] && flags+=(-msimd128)
  dir=$out/$form
  mkdir -p "$dir"
  # The test framework and the stand-in host's libraries, then one program
  # per voice, side by side.
  pids=()
  for src in "$gtest/src/gtest-all.cc" "$gtest/src/gtest_main.cc" standin/MaxAPI.cpp standin/StringLists.cpp \
    standin/MaxAudio.cpp mandolin/ExcitationTables.cpp; do
    obj=$dir/$(basename "${src%.*}").o
    [ "$obj" -nt "$src" ] && continue
    clang++-19 "${flags[@]}" -w -c "$src" -o "$obj" &
    pids+=($!)
    if [ "${#pids[@]}" -ge "$jobs" ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
  done
  for p in "${pids[@]}"; do wait "$p"; done
  pids=()
  for instrument in mandolin dripple bowed; do
    clang++-19 "${flags[@]}" tests/"$instrument"/BlockFormsTest.cpp "$dir"/*.o -o "$dir/${instrument}_block_forms_test.wasm" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
  for instrument in mandolin dripple bowed; do
    if node --experimental-wasi-unstable-preview1 --no-warnings cmake/wasi-run.cjs "$dir/${instrument}_block_forms_test.wasm" --gtest_brief=1 \
      >"$dir/$instrument.log" 2>&1; then
      echo "wasm: $instrument~'s block forms give its one-sample form's bits ($form lanes)" >&2
    else
      cat "$dir/$instrument.log" >&2
      status=1
    fi
  done
done
elapsed "the WebAssembly block forms" "$start"
[ "$status" -eq 0 ] || exit 1
echo "wasm: all passed" >&2
