// mandolin~ micro-benchmarks: the per-vector control work (twelve player
// rates and the damping) against the 64 ticks of a vector, while ringing.
#include <benchmark/benchmark.h>

#include <vector>

#include "host/DenormalGuard.h"
#include "mandolin/MandolinObject.h"

namespace {

using Voice = MandolinVoice<MandolinObject>;

struct Ringing {
  Ringing() {
    o.sampleRate = 44100.0f;
    o.inverseSampleRate = 1.0f / 44100.0f;
    o.construct();
    Voice::setExcitationRate(o, 1.0f);
    Voice::setDamping(o, 0.99f);
    Voice::pluck(o, 0.3f, 0.4f);
    for (int i = 0; i < 2000; ++i) Voice::tick(o, 0.3f);
  }
  ~Ringing() { o.release(); }
  MandolinObject o{};
};

void controlWork(benchmark::State& state) {
  DenormalGuard guard;
  Ringing r;
  float damping = 0.99f;
  for (auto _ : state) {
    Voice::setExcitationRate(r.o, 1.0f);
    Voice::setDamping(r.o, damping);
    benchmark::DoNotOptimize(r.o.loopGain);
  }
}
BENCHMARK(controlWork);

void vectorTicks(benchmark::State& state) {
  DenormalGuard guard;
  Ringing r;
  std::vector<float> out(64);
  for (auto _ : state) {
    for (int j = 0; j < 64; ++j) out[j] = Voice::tick(r.o, 0.3f);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(vectorTicks);

void wholeVector(benchmark::State& state) {
  DenormalGuard guard;
  Ringing r;
  std::vector<float> out(64);
  float* outlets[1] = {out.data()};
  const float v[6] = {0.3f, 0.4f, 0.99f, 0.995f, 1.0f, 440.0f};
  for (auto _ : state) {
    r.o.perform(v, outlets, 64);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(wholeVector);

}  // namespace

BENCHMARK_MAIN();
