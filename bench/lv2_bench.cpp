// The LV2 plug-ins' cost against their objects alone: 16 sounding voices
// against 16 instances of the object run by the stand-in host (vectors of
// 64, the same inlet values), and 16 idle voices. dripple~ has one voice:
// the plug-in against one object. Items are frames of output.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "play/NoteTuning.h"
#include "standin/Driver.h"
#include "standin/HostRuntime.h"
#include "standin/PluginLoader.h"
#include "tests/play/PluginHarness.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 64;
constexpr int kFirstNote = 60;
constexpr int kNotes = 16;

standin::Class* load(const char* object) {
  std::string error;
  return standin::loadPlugin(std::string(PLUGIN_DIR) + "/" + object + PLUGIN_SUFFIX, error);
}

// Half a second in, so the notes are sounding.
void warmUp(const std::function<void()>& block) {
  for (int k = 0; k < static_cast<int>(kRate / 2) / kBlock; ++k) block();
}

// 16 objects as the plug-in's voices play them at its default ports.
void objects(benchmark::State& state, const std::string& stem) {
  standin::Class* cls = load((stem + "~").c_str());
  if (cls == nullptr) {
    state.SkipWithError("plug-in not found");
    return;
  }
  const int count = stem == "dripple" ? 1 : kNotes;
  std::vector<std::unique_ptr<standin::Driver>> drivers;
  const lv2ports::Layout layout = lv2ports::layout(stem);
  for (int v = 0; v < count; ++v) {
    auto d = std::make_unique<standin::Driver>(cls);
    if (!d->create(static_cast<float>(kRate))) {
      state.SkipWithError("no instance");
      return;
    }
    for (const lv2ports::Port& p : layout.ports) {
      if (p.role == lv2ports::Role::kInlet) d->sendFloat(p.index, p.value);
    }
    const double note = kFirstNote + v;
    if (stem == "mandolin") {
      d->sendFloat(5, play::mandolinSetting(note, kRate).frequency);
      d->sendBang(0);
    } else if (stem == "bowed") {
      const play::BowedSetting s = play::bowedSetting(note, kRate);
      d->sendFloat(1, s.bowPosition);
      d->sendFloat(2, s.bowVelocity);
      d->sendFloat(4, 0.0);
      d->sendFloat(5, s.frequency);
    } else {
      d->sendFloat(2, 0.25);
      d->sendFloat(3, 0.25);
    }
    d->dsp(kRate, kBlock);
    drivers.push_back(std::move(d));
  }
  auto block = [&] {
    for (auto& d : drivers) d->runChain();
  };
  warmUp(block);
  for (auto _ : state) {
    block();
    benchmark::DoNotOptimize(drivers[0]->outlet(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

// The plug-in with 16 notes held (or none: every voice idle).
void plugin(benchmark::State& state, const std::string& stem, bool sounding) {
  harness::Plugin p(stem, kRate);
  std::vector<float> left(kBlock), right(kBlock);
  float* out[2] = {left.data(), right.data()};
  std::vector<harness::MidiEvent> notes;
  if (sounding) {
    for (int v = 0; v < kNotes; ++v) notes.push_back(harness::noteOn(0, kFirstNote + v));
  }
  p.run(kBlock, notes, out);
  const std::vector<harness::MidiEvent> none;
  auto block = [&] { p.run(kBlock, none, out); };
  warmUp(block);
  for (auto _ : state) {
    block();
    benchmark::DoNotOptimize(left[0]);
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

}  // namespace

int main(int argc, char** argv) {
  standin::setConsoleSink([](standin::ConsoleKind, const char*, void*) {}, nullptr);
  for (const char* stem : {"mandolin", "bowed", "dripple"}) {
    const std::string s = stem;
    benchmark::RegisterBenchmark(("objects/" + s).c_str(), objects, s);
    benchmark::RegisterBenchmark(("lv2_sounding/" + s).c_str(), plugin, s, true);
    if (s != "dripple") benchmark::RegisterBenchmark(("lv2_idle/" + s).c_str(), plugin, s, false);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
