#!/usr/bin/env bash
# Stage checks: each plug-in's fuzzer for a bounded time under AddressSanitizer
# and UndefinedBehaviorSanitizer (clang, build-fuzz/), after a check that the
# fuzzers and a gcc build (build-stage/) decode every saved program alike; the
# thread test under ThreadSanitizer (build-tsan/), and the soak in the gcc
# Release build. Findings of the fuzzers are left in build-fuzz/findings/;
# copy each into tests/stage/regressions/<plugin>/ so the suite replays it.
#   FUZZ_SECONDS=N   time per fuzzer (default 60)
#   FUZZ_SEED=N      libFuzzer's seed (default 1, so a run repeats; 0 = random)
#   SOAK_MINUTES=N   minutes of audio per instrument in the soak (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${FUZZ_SECONDS:-60}
fuzz_seed=${FUZZ_SEED:-1}
soak_minutes=${SOAK_MINUTES:-30}
jobs=3
plugins=(mandolin dripple bowed)
start=$(date +%s)
failed=0

echo "== stage: fuzz build (clang, address + undefined + fuzzer)" >&2
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTRUMENTS_SANITIZE=ON -DINSTRUMENTS_FUZZ=ON \
  -DINSTRUMENTS_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target "${plugins[@]/#/fuzz_}" stage_decode

# Every saved program must decode alike in the fuzzers (clang) and in the
# replays of the test suite (gcc), or a finding would not replay as found.
echo "== stage: saved programs decoded by clang and by gcc" >&2
cmake -S . -B build-stage -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-stage -j"$jobs" --target stage_decode stage_soak
for p in "${plugins[@]}"; do
  programs=(tests/stage/regressions/"$p"/* tests/stage/seeds/"$p"/*)
  existing=()
  for f in "${programs[@]}"; do [ -f "$f" ] && existing+=("$f"); done
  [ "${#existing[@]}" -gt 0 ] || continue
  build-fuzz/bin/stage_decode build-fuzz/plugins/"$p"~.so "${existing[@]}" >build-fuzz/decode-"$p".clang
  build-stage/bin/stage_decode build-stage/plugins/"$p"~.so "${existing[@]}" >build-fuzz/decode-"$p".gcc
  if cmp -s build-fuzz/decode-"$p".clang build-fuzz/decode-"$p".gcc; then
    echo "decode $p: ${#existing[@]} programs alike" >&2
  else
    echo "decode $p: clang and gcc read the programs differently:" >&2
    diff build-fuzz/decode-"$p".clang build-fuzz/decode-"$p".gcc | head -5 >&2 || true
    failed=1
  fi
done

mkdir -p build-fuzz/findings
pids=()
for p in "${plugins[@]}"; do
  corpus=build-fuzz/corpus/$p
  mkdir -p "$corpus"
  # Seeds: the example scores as programs, the saved findings and seeds.
  for score in examples/*.score tests/stage/scores/*.score; do
    [ -f "$score" ] || continue
    case "$(basename "$score")" in
      "$p"*|*"-$p"*) python3 tests/stage/fuzz/score_to_program.py "$score" "$corpus/score-$(basename "$score" .score).bin" ;;
    esac
  done
  cp tests/stage/seeds/"$p"/* tests/stage/regressions/"$p"/* "$corpus"/ 2>/dev/null || true
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    build-fuzz/bin/fuzz_"$p" -max_total_time="$fuzz_seconds" -seed="$fuzz_seed" -timeout=20 -rss_limit_mb=2048 \
    -max_len=1024 -len_control=20 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/findings/"$p"- "$corpus" >build-fuzz/fuzz-"$p".log 2>&1 &
  pids+=($!)
done
for i in "${!plugins[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${plugins[$i]}: $(grep -E 'stat::number_of_executed_units' build-fuzz/fuzz-"${plugins[$i]}".log | awk '{print $2}') programs, no finding" >&2
  else
    echo "fuzz ${plugins[$i]}: FINDING (build-fuzz/fuzz-${plugins[$i]}.log, build-fuzz/findings/)" >&2
    grep -E 'stage fuzz:|ERROR|runtime error' build-fuzz/fuzz-"${plugins[$i]}".log | head -5 >&2 || true
    failed=1
  fi
done

echo "== stage: thread test (ThreadSanitizer)" >&2
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTRUMENTS_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build build-tsan -j"$jobs" --target stage_thread_tests
TSAN_OPTIONS=halt_on_error=1:exitcode=66 build-tsan/bin/stage_thread_tests || failed=1

echo "== stage: soak, $soak_minutes min of audio per instrument" >&2
for p in "${plugins[@]}"; do
  build-stage/bin/stage_soak "$p~" "$soak_minutes" || failed=1
  build-stage/bin/stage_soak "$p~" "$soak_minutes" --within || failed=1
done

echo "stage: $(( $(date +%s) - start )) s" >&2
if [ "$failed" -ne 0 ]; then
  echo "stage: FAILED" >&2
  exit 1
fi
echo "stage: all passed" >&2
