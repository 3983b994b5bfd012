// The cost of one call of each object's chain, as the host makes it: the
// PerformRoutine at vectors of 1, 8 and 64 samples, the object sounding,
// with the caller's floating-point mode as a host leaves it (flush-to-zero
// off, so the object's guard sets it and puts it back every call) and with
// flush-to-zero and denormals-are-zero already on. Items are samples, so
// the per-sample figures of one vector size against another give what a
// call costs beyond its samples.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "standin/Driver.h"
#include "standin/HostRuntime.h"
#include "standin/PluginLoader.h"
#include "tests/support/FloatingPointMode.h"

namespace {

standin::Class* load(const std::string& folder, const char* object) {
  std::string error;
  return standin::loadPlugin(folder + "/" + object + PLUGIN_SUFFIX, error);
}

// Sounding settings: a plucked string, steady rain, a bowed note.
void play(const std::string& object, standin::Driver& d) {
  if (object == "mandolin~") {
    d.sendFloat(2, 0.99);
    d.sendFloat(4, 1.0);
    d.sendBang(0);
  } else if (object == "dripple~") {
    d.sendFloat(0, 20.0);
  } else {
    d.sendFloat(2, 0.5);
  }
}

void performCall(benchmark::State& state, standin::Class* cls, const std::string& object) {
  if (cls == nullptr) {
    state.SkipWithError("plug-in not found");
    return;
  }
  const int vectorSize = static_cast<int>(state.range(0));
  fpmode::Scoped mode(state.range(1) != 0 ? fpmode::kDefault | fpmode::kFlushToZero : fpmode::kDefault);
  standin::Driver d(cls);
  if (!d.create(44100.0f)) {
    state.SkipWithError("no instance");
    return;
  }
  play(object, d);
  d.dsp(44100.0, vectorSize);
  // Half a second in, so the note is sounding and the host's messages are
  // long delivered.
  for (int k = 0; k < 22050 / vectorSize; ++k) d.runChain();
  for (auto _ : state) {
    d.runChain();
    benchmark::DoNotOptimize(d.outlet(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * vectorSize);
}

}  // namespace

// PLUGIN_DIRS: folders of plug-in builds to set side by side, separated by
// ':' (the build's own by default). With two, run with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=N so
// that both builds see the same machine.
int main(int argc, char** argv) {
  // The greetings, once per created instance, would swamp the figures.
  standin::setConsoleSink([](standin::ConsoleKind, const char*, void*) {}, nullptr);
  std::vector<std::string> folders;
  const char* list = getenv("PLUGIN_DIRS");
  std::string rest = list != nullptr && *list != '\0' ? list : PERFORM_BENCH_PLUGIN_DIR;
  for (size_t colon; (colon = rest.find(':')) != std::string::npos; rest.erase(0, colon + 1)) {
    folders.push_back(rest.substr(0, colon));
  }
  folders.push_back(rest);
  for (size_t f = 0; f < folders.size(); ++f) {
    for (const char* object : {"mandolin~", "dripple~", "bowed~"}) {
      standin::Class* cls = load(folders[f], object);
      if (cls == nullptr) {
        fprintf(stderr, "perform_bench: no %s in %s\n", object, folders[f].c_str());
        return 2;
      }
      std::string name = std::string("performCall/") + object;
      name.pop_back();  // the '~'
      if (folders.size() > 1) name += "/build:" + std::to_string(f);
      auto* b = benchmark::RegisterBenchmark(name.c_str(), performCall, cls, std::string(object));
      b->ArgNames({"vs", "ftz"});
      for (int ftz : {0, 1}) {
        for (int vs : {1, 8, 64}) b->Args({vs, ftz});
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
