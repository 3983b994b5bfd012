// mandolin~ micro-benchmarks: the per-vector control work (twelve player
// rates and the damping) against the sample loop of a 64-sample vector,
// while ringing; and N ringing voices, each alone one after the other
// against the same voices as a group (MandolinVoiceGroup: each voice in its
// own pair of lanes, the same compiled for AVX-512VL, and one voice per lane
// of the wide lanes, each where the processor has it), per voice-sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "host/DenormalGuard.h"
#include "mandolin/MandolinObject.h"
#include "mandolin/MandolinVoiceGroup.h"

namespace {

struct Ringing {
  explicit Ringing(float frequency = 440.0f, int settle = 2000) {
    o.sampleRate = 44100.0f;
    o.inverseSampleRate = 1.0f / 44100.0f;
    o.construct();
    o.setExcitationRate(1.0f);
    o.setDamping(0.99f);
    o.setFrequency(frequency);
    o.pluck(0.3f, 0.4f);
    std::vector<float> out(static_cast<size_t>(settle));
    o.process({0.3f}, out.data(), settle);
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

// N voices of a chord (every third semitone up from 110 Hz), plucked at
// different times, in vectors of 64: one after the other, each alone, or
// as one group. Items are voice-samples.
using Form = MandolinVoiceGroup<MandolinObject>::Form;

template <bool kGrouped, Form kForm = Form::kPairs>
void voices(benchmark::State& state) {
  DenormalGuard guard;
  const Form chosen = MandolinVoiceGroup<MandolinObject>::form;
  const bool runs = kForm == Form::kPairs || (kForm == Form::kInLanes && lanes::wideLanesAvailable()) ||
                    (kForm == Form::kPairsInManyRegisters && lanes::manyRegistersAvailable());
  MandolinVoiceGroup<MandolinObject>::form = runs ? kForm : Form::kPairs;
  const int count = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<Ringing>> ringing;
  std::vector<MandolinObject*> objects;
  std::vector<std::vector<float>> out(static_cast<size_t>(count), std::vector<float>(64));
  std::vector<float*> outs;
  for (int i = 0; i < count; ++i) {
    ringing.push_back(std::make_unique<Ringing>(110.0f * std::pow(2.0f, 3.0f * i / 12.0f), 2000 + 97 * i));
    objects.push_back(&ringing.back()->o);
    outs.push_back(out[static_cast<size_t>(i)].data());
  }
  const std::vector<MandolinObject::Controls> controls(static_cast<size_t>(count), MandolinObject::Controls{0.3f});
  for (auto _ : state) {
    if constexpr (kGrouped) {
      MandolinVoiceGroup<MandolinObject>::process(objects.data(), controls.data(), outs.data(), count, 64);
    } else {
      for (int i = 0; i < count; ++i)
        objects[static_cast<size_t>(i)]->process(controls[0], outs[static_cast<size_t>(i)], 64);
    }
    benchmark::DoNotOptimize(outs.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 64 * count);
  MandolinVoiceGroup<MandolinObject>::form = chosen;
}
BENCHMARK(voices<false>)->Name("voicesAlone")->Arg(1)->Arg(4)->Arg(8)->Arg(16);
BENCHMARK(voices<true>)->Name("voicesGrouped")->Arg(1)->Arg(4)->Arg(8)->Arg(16);
// The same groups in the group's other forms, where the processor has
// them (else as above): the pairs with AVX-512VL's registers, and four
// voices at a time one voice per lane.
BENCHMARK(voices<true, Form::kPairsInManyRegisters>)->Name("voicesGroupedManyRegisters")->Arg(4)->Arg(8)->Arg(16);
BENCHMARK(voices<true, Form::kInLanes>)->Name("voicesGroupedInLanes")->Arg(4)->Arg(8)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
