// mandolin~ micro-benchmarks: the per-vector control work (twelve player
// rates and the damping) against the sample loop of a 64-sample vector,
// while ringing.
#include <benchmark/benchmark.h>

#include <vector>

#include "host/DenormalGuard.h"
#include "mandolin/MandolinObject.h"

namespace {

struct Ringing {
  Ringing() {
    // The rates are stored before construct() is called, on a record that the member's braces have
    // already zero-filled.
    o.sampleRate = 44100.0f;
    o.inverseSampleRate = 1.0f / 44100.0f;
    o.construct();
    o.setExcitationRate(1.0f);
    o.setDamping(0.99f);
    o.pluck(0.3f, 0.4f);
    float out[2000];
    // 2000 samples, about 45 ms at 44.1 kHz, run untimed so that measuring starts on a string
    // already in motion.
    o.process({0.3f}, out, 2000);
  }
  ~Ringing() { o.release(); }
  MandolinObject o{};
};

void controlWork(benchmark::State& state) {
  // Declared before the Ringing, so the warm-up in its constructor runs under the guard too.
  DenormalGuard guard;
  Ringing r;
  float damping = 0.99f;
  for (auto _ : state) {
    r.o.setExcitationRate(1.0f);
    r.o.setDamping(damping);
    benchmark::DoNotOptimize(r.o.loopGain);
  }
}
BENCHMARK(controlWork);

void vectorLoop(benchmark::State& state) {
  DenormalGuard guard;
  Ringing r;
  std::vector<float> out(64);
  for (auto _ : state) {
    // No pluck in the loop: each vector carries on from the state the last one left.
    r.o.process({0.3f}, out.data(), 64);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(vectorLoop);

void wholeVector(benchmark::State& state) {
  DenormalGuard guard;
  Ringing r;
  std::vector<float> out(64);
  float* outlets[1] = {out.data()};
  // 0.3, 0.4, 0.99 and 1.0 repeat what Ringing set, so perform() gets steady controls.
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
