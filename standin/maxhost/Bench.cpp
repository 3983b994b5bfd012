// maxhost bench: the signal chain of K instances timed, nothing written.
#include <stdio.h>

#include <cmath>
#include <memory>
#include <vector>

#include "CommandSetup.h"
#include "Platform.h"
#include "Interrupt.h"
#include "Progress.h"

namespace maxhost {
namespace {
constexpr int kMaxInstances = 4096;
}  // namespace

int bench(const Options& o) {
  const Settings s = readSettings(o);
  if (o.instances < 1 || o.instances > kMaxInstances) {
    throw Exit{kUsage, "--instances: '" + std::to_string(o.instances) + "': from 1 to " + std::to_string(kMaxInstances)};
  }
  for (uint64_t n : s.failAlloc) standin::failAllocation(n);
  std::string name;
  standin::Class* cls = load(o.plugin, o.paths, name);
  checkCreationArguments(standin::classInfo(cls), name, o.args);

  std::vector<std::unique_ptr<ScoreChain>> chains;
  const size_t bytesBefore = standin::bytesOutstanding();
  for (int k = 0; k < o.instances; ++k) {
    chains.push_back(std::make_unique<ScoreChain>(cls, s.events, chainSettings(s, name)));
    createOrFail(*chains.back(), name);
  }
  const double bytesPerInstance =
      static_cast<double>(standin::bytesOutstanding() - bytesBefore) / o.instances +
      standin::classInfo(cls).instanceSize;
  for (auto& chain : chains) chain->start();

  ScoreChain& lead = *chains.front();
  Progress progress(o.quiet, lead.stopAt(), s.rate);
  bool timing = false;
  double started = 0.0;
  int64_t timedSamples = 0;
  double signalSeconds = 0.0;
  while (interruptSignal() == 0) {
    if (!timing && lead.position() >= s.from) {
      timing = true;
      started = cpuSeconds();
    }
    bool ran = false;
    for (auto& chain : chains) ran = chain->nextVector() || ran;
    if (!ran) break;
    if (timing) {
      timedSamples += lead.lastVectorSize();
      signalSeconds += lead.lastVectorSize() / lead.rate();
    }
    progress.update(lead.position());
  }
  const double cpu = timing ? cpuSeconds() - started : 0.0;
  progress.finish();
  if (interruptSignal() == 0) warnUndelivered(lead, s.scoreName);
  for (auto& chain : chains) chain->destroy();
  const int status = reportAllocator();
  if (const int signal = interruptSignal()) {
    say(std::string("interrupted by ") + signalName(signal) + "; no figures");
    return 128 + signal;
  }
  if (timedSamples == 0) {
    throw Exit{status == kOk ? kUsage : status,
               "bench: no samples to time (length " + std::to_string(lead.stopAt()) + " samples, --from " +
                   std::to_string(s.from) + ", vector size " + std::to_string(s.vectorSize) + ")"};
  }

  // Figures per instance: each instance's share of the processor time.
  const double cpuPerInstance = cpu / o.instances;
  const double realtime = cpuPerInstance > 0.0 ? signalSeconds / cpuPerInstance : INFINITY;
  if (!o.quiet) {
    say("timed " + std::to_string(timedSamples) + " samples per instance, " + std::to_string(o.instances) +
        " instance" + (o.instances == 1 ? "" : "s"));
  }
  printf("instances: %d\n", o.instances);
  printf("timed_samples: %lld\n", static_cast<long long>(timedSamples));
  printf("cpu_seconds: %.6f\n", cpu);
  printf("bytes_per_instance: %.0f\n", bytesPerInstance);
  printf("ns_per_sample: %.3f\n", cpuPerInstance * 1e9 / static_cast<double>(timedSamples));
  printf("realtime_factor: %.3f\n", realtime);
  printf("instances_per_core: %.0f\n", std::isfinite(realtime) ? std::floor(realtime) : realtime);
  fflush(stdout);
  return status;
}

}  // namespace maxhost
