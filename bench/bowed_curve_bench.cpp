// Cost of the bow curve and of the whole bowed voice per sample; and N
// sounding voices in vectors of 64, each alone one after the other against
// the same voices as a group (BowedVoiceGroup), per voice-sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bowed/BowCurve.h"
#include "bowed/BowedVoice.h"
#include "bowed/BowedVoiceGroup.h"
#include "host/DenormalGuard.h"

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

// N voices of a chord (every third semitone up from 110 Hz), bowed for a
// second first; range(1) 1 with the vibrato. Items are voice-samples.
template <bool kGrouped>
void voices(benchmark::State& state) {
  DenormalGuard guard;
  const int count = static_cast<int>(state.range(0));
  const float depth = state.range(1) ? 0.05f : 0.0f;
  std::vector<std::unique_ptr<BowedVoice>> owned;
  std::vector<BowedVoice*> voices;
  std::vector<std::vector<float>> out(static_cast<size_t>(count), std::vector<float>(64));
  std::vector<float*> outs;
  const std::vector<BowedVoice::Controls> controls(static_cast<size_t>(count), BowedVoice::Controls{0.5f, depth});
  for (int i = 0; i < count; ++i) {
    owned.push_back(std::make_unique<BowedVoice>());
    BowedVoice& v = *owned.back();
    v.init(44100.0f, 110.0f * std::pow(2.0f, 3.0f * i / 12.0f));
    v.setBowSlope(0.5f);
    v.setVibratoFrequency(0.5f);
    v.setBowPosition(0.15f);
    for (int k = 0; k < 44100 + 97 * i; k += 64) v.process(controls[0], out[0].data(), 64);
    voices.push_back(&v);
    outs.push_back(out[static_cast<size_t>(i)].data());
  }
  for (auto _ : state) {
    if constexpr (kGrouped) {
      BowedVoiceGroup::process(voices.data(), controls.data(), outs.data(), count, 64);
    } else {
      for (int i = 0; i < count; ++i)
        voices[static_cast<size_t>(i)]->process(controls[0], outs[static_cast<size_t>(i)], 64);
    }
    benchmark::DoNotOptimize(outs.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 64 * count);
  for (auto& v : owned) v->release();
}
BENCHMARK(voices<false>)->Name("voicesAlone")->ArgsProduct({{1, 4, 16}, {0, 1}});
BENCHMARK(voices<true>)->Name("voicesGrouped")->ArgsProduct({{1, 4, 16}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
