// maxhost bench: the signal chain of K instances timed, nothing written.
// Each of the --repeat runs creates the instances afresh and plays the whole
// score; the figures are the median run's, with the spread of all runs.
// The host's own work in a vector (events, "dsp", filling the inlets with
// their signals, and the clock readings that time the objects) is timed
// apart from the object's (its perform routines): the objects' share is
// what the figures per sample report.
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "CommandSetup.h"
#include "Interrupt.h"
#include "Platform.h"
#include "Progress.h"

namespace maxhost {
namespace {

constexpr int kMaxInstances = 4096;
constexpr int kMaxRepeats = 1000;

using Clock = std::chrono::steady_clock;
double secondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// What one timed interval around nothing measures: a clock reading's own
// cost (tens of nanoseconds on some machines), which each vector's interval
// around the objects also contains. The median of many, taken once.
Clock::duration emptyInterval() {
  constexpr int kReadings = 1001;
  std::vector<Clock::duration> d(kReadings);
  for (auto& e : d) {
    const auto start = Clock::now();
    e = Clock::now() - start;
  }
  std::nth_element(d.begin(), d.begin() + kReadings / 2, d.end());
  return d[kReadings / 2];
}

struct Run {
  int64_t timedSamples = 0;  // per instance
  double signalSeconds = 0.0;
  double cpu = 0.0;          // processor time of the timed vectors, all instances
  double objectShare = 0.0;  // of that time, the part spent in the objects
  double bytesPerInstance = 0.0;
  int64_t stopAt = 0;
};

// One run: K fresh instances through the whole score.
Run runOnce(standin::Class* cls, const Settings& s, const std::string& name, int instances, bool warn,
            Progress& progress, int64_t progressBase) {
  std::vector<std::unique_ptr<ScoreChain>> chains;
  const size_t bytesBefore = standin::bytesOutstanding();
  for (int k = 0; k < instances; ++k) {
    chains.push_back(std::make_unique<ScoreChain>(cls, s.events, chainSettings(s, name)));
    createOrFail(*chains.back(), name);
  }
  Run run;
  run.bytesPerInstance =
      static_cast<double>(standin::bytesOutstanding() - bytesBefore) / instances + standin::classInfo(cls).instanceSize;
  for (auto& chain : chains) chain->start();

  ScoreChain& lead = *chains.front();
  run.stopAt = lead.stopAt();
  bool timing = false;
  double cpuStarted = 0.0;
  Clock::time_point wallStarted;
  Clock::duration inObjects{};
  int64_t timedVectors = 0;
  const Clock::duration reading = emptyInterval();
  while (interruptSignal() == 0) {
    if (!timing && lead.position() >= s.from) {
      timing = true;
      cpuStarted = cpuSeconds();
      wallStarted = Clock::now();
    }
    // Every instance plays the same score, so all prepare or all are over.
    bool more = false;
    for (auto& chain : chains) more = chain->prepareVector() || more;
    if (!more) break;
    const auto objectsStart = Clock::now();
    for (auto& chain : chains) chain->runVector();
    if (timing) {
      inObjects += Clock::now() - objectsStart;
      ++timedVectors;
      run.timedSamples += lead.lastVectorSize();
      run.signalSeconds += lead.lastVectorSize() / lead.rate();
    }
    progress.update(progressBase + lead.position());
  }
  if (timing) {
    run.cpu = cpuSeconds() - cpuStarted;
    const double wall = secondsOf(Clock::now() - wallStarted);
    // The clock readings are the host's: taken off the objects' time.
    inObjects = std::max(Clock::duration::zero(), inObjects - timedVectors * reading);
    run.objectShare = wall > 0.0 ? std::min(1.0, secondsOf(inObjects) / wall) : 1.0;
  }
  if (warn && interruptSignal() == 0) warnUndelivered(lead, s.scoreName);
  for (auto& chain : chains) chain->destroy();
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int bench(const Options& o) {
  const Settings s = readSettings(o);
  if (o.instances < 1 || o.instances > kMaxInstances) {
    throw Exit{kUsage,
               "--instances: '" + std::to_string(o.instances) + "': from 1 to " + std::to_string(kMaxInstances)};
  }
  if (o.repeat < 1 || o.repeat > kMaxRepeats) {
    throw Exit{kUsage, "--repeat: '" + std::to_string(o.repeat) + "': from 1 to " + std::to_string(kMaxRepeats)};
  }
  for (uint64_t n : s.failAlloc) standin::failAllocation(n);
  std::string name;
  standin::Class* cls = load(o.plugin, o.paths, name);
  checkCreationArguments(standin::classInfo(cls), name, o.args);

  std::vector<Run> runs;
  const int64_t stopAt = ScoreChain(cls, s.events, chainSettings(s, name)).stopAt();
  Progress progress(o.quiet, stopAt * o.repeat, s.rate);
  for (int r = 0; r < o.repeat && interruptSignal() == 0; ++r) {
    runs.push_back(runOnce(cls, s, name, o.instances, r == 0, progress, stopAt * r));
  }
  progress.finish();
  const int status = reportAllocator();
  if (const int signal = interruptSignal()) {
    say(std::string("interrupted by ") + signalName(signal) + "; no figures");
    return 128 + signal;
  }
  const Run& first = runs.front();
  if (first.timedSamples == 0) {
    throw Exit{status == kOk ? kUsage : status, "bench: no samples to time (length " + std::to_string(first.stopAt) +
                                                    " samples, --from " + std::to_string(s.from) + ", vector size " +
                                                    std::to_string(s.vectorSize) + ")"};
  }

  // Figures per instance: each instance's share of the processor time, the
  // objects' part and the host's part of it.
  const double perSample = 1e9 / o.instances / static_cast<double>(first.timedSamples);
  std::vector<double> objectNs, hostNs, cpu;
  for (const Run& run : runs) {
    objectNs.push_back(run.cpu * run.objectShare * perSample);
    hostNs.push_back(run.cpu * (1.0 - run.objectShare) * perSample);
    cpu.push_back(run.cpu);
  }
  const double ns = median(objectNs);
  const double low = *std::min_element(objectNs.begin(), objectNs.end());
  const double high = *std::max_element(objectNs.begin(), objectNs.end());
  const double realtime = ns > 0.0 ? first.signalSeconds / (first.timedSamples * ns * 1e-9) : INFINITY;
  if (!o.quiet) {
    char line[256];
    snprintf(line, sizeof line,
             "timed %d run%s of %lld samples per instance, %d instance%s: %.3f ns per sample in the object "
             "(median; %.3f to %.3f, spread %.1f%%), %.3f in the host",
             o.repeat, o.repeat == 1 ? "" : "s", static_cast<long long>(first.timedSamples), o.instances,
             o.instances == 1 ? "" : "s", ns, low, high, ns > 0.0 ? 100.0 * (high - low) / ns : 0.0, median(hostNs));
    say(line);
  }
  printf("instances: %d\n", o.instances);
  printf("repeats: %d\n", o.repeat);
  printf("timed_samples: %lld\n", static_cast<long long>(first.timedSamples));
  printf("cpu_seconds: %.6f\n", median(cpu));
  printf("bytes_per_instance: %.0f\n", first.bytesPerInstance);
  printf("host_ns_per_sample: %.3f\n", median(hostNs));
  printf("ns_per_sample_min: %.3f\n", low);
  printf("ns_per_sample_max: %.3f\n", high);
  printf("ns_per_sample: %.3f\n", ns);
  printf("realtime_factor: %.3f\n", realtime);
  printf("instances_per_core: %.0f\n", std::isfinite(realtime) ? std::floor(realtime) : realtime);
  if (fflush(stdout) != 0) throw Exit{kFailed, "cannot write standard output"};
  return status;
}

}  // namespace maxhost
