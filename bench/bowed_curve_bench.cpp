// Cost of the bow curve and of the whole bowed voice per sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bowed/BowCurve.h"
#include "bowed/BowedVoice.h"

namespace {

// Velocity differences like those of a bowed note: mostly off the flat part.
std::vector<float> differences() {
  std::vector<float> d(4096);
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<float>(1.5 * std::sin(0.0123 * i));
  return d;
}

void BM_BowCurve(benchmark::State& state) {
  const std::vector<float> d = differences();
  BowCurve curve{};
  curve.slope = 0.5f;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(curve.tick(d[i]));
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_BowCurve);

void BM_BowedVoiceTick(benchmark::State& state) {
  BowedVoice voice{};
  voice.init(44100.0f, 440.0f);
  voice.setBowSlope(0.5f);
  voice.setVibratoFrequency(0.5f);
  voice.setBowPosition(0.15f);
  const float depth = state.range(0) ? 0.05f : 0.0f;
  for (int k = 0; k < 44100; ++k) voice.tick(0.5f, depth);
  for (auto _ : state) benchmark::DoNotOptimize(voice.tick(0.5f, depth));
  voice.release();
}
BENCHMARK(BM_BowedVoiceTick)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
