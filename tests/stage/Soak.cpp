// Soak: renders a long stretch of audio from one instrument while every
// vector changes parameters at random, within and beyond their ranges, and
// now and then reconnects signals and restarts audio at another rate and
// vector size. Every output must be finite, the peak bounded, the memory
// steady from the first minute to the last and the allocator clean at the
// end.
//   stage_soak OBJECT [MINUTES [SEED]] [--within]
// MINUTES defaults to $SOAK_MINUTES, else 30. Controls go up to ten times
// their range beyond either end: there the outputs must stay finite and the
// peak is reported. With --within every control stays within its range and
// the peak must stay below the instrument's peak limit.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "facts/InstrumentFacts.h"
#include "tests/support/PeakLimit.h"
#include "tests/support/TestHost.h"

namespace {

// RSS may move by allocator slack, not grow with the running time.
constexpr long kRssSlackBytes = 1 << 20;
constexpr double kRates[] = {22050, 32000, 44100, 48000, 96000};
constexpr int kVectorSizes[] = {1, 16, 64, 64, 64, 256, 1024};

long residentBytes() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  long size = 0, resident = 0;
  if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
  fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: stage_soak OBJECT [MINUTES [SEED]]\n");
    return 2;
  }
  bool within = false;
  std::vector<std::string> args;
  for (int a = 1; a < argc; ++a) {
    if (std::string(argv[a]) == "--within")
      within = true;
    else
      args.push_back(argv[a]);
  }
  const std::string object = args[0];
  double minutes = 30;
  if (const char* env = getenv("SOAK_MINUTES")) minutes = atof(env);
  if (args.size() > 1) minutes = atof(args[1].c_str());
  const unsigned seed = args.size() > 2 ? static_cast<unsigned>(atoi(args[2].c_str())) : 1;

  const facts::Instrument* inst = facts::find(object);
  if (inst == nullptr) {
    fprintf(stderr, "soak: '%s' is not an instrument\n", object.c_str());
    return 2;
  }
  std::string error;
  standin::Class* cls = testhost::prepare(object, error, 44100.0f);
  if (cls == nullptr) {
    fprintf(stderr, "soak: %s\n", error.c_str());
    return 2;
  }
  std::mt19937 random(seed);
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
  // Mostly within the range, a quarter of the time up to ten times its
  // width beyond either end.
  auto control = [&](const facts::Inlet& r) {
    const double width = r.hi - r.lo;
    if (within || chance(0.75)) return std::uniform_real_distribution<double>(r.lo, r.hi)(random);
    return std::uniform_real_distribution<double>(r.lo - 10 * width, r.hi + 10 * width)(random);
  };

  standin::Driver x(cls);
  if (!x.create(44100.0f)) {
    fprintf(stderr, "soak: %s made no instance\n", object.c_str());
    return 2;
  }
  const int inlets = x.inlets();
  const int outlets = x.outlets();
  double rate = 44100;
  int vectorSize = 64;
  x.dsp(static_cast<float>(rate), vectorSize);

  const auto start = std::chrono::steady_clock::now();
  double seconds = 0, peak = 0;
  long samples = 0, restarts = 0, firstMinuteRss = -1;
  size_t firstMinuteBytes = 0;
  int failures = 0;
  while (seconds < minutes * 60.0) {
    for (int i = 0; i < inlets; ++i) {
      if (chance(0.5)) x.sendFloat(i, control(inst->inlets[static_cast<size_t>(i)]));
    }
    if (inst->bang && chance(0.02)) x.sendBang(0);
    if (inst->listMessage != nullptr && strcmp(inst->listMessage->name, "mic") == 0 && chance(0.01)) {
      x.sendList(0, "mic", {Atom{kAtomInt, {.integer = static_cast<int32_t>(random() % 40) - 20}}});
    }
    bool restart = chance(0.002);
    if (chance(0.005)) {
      const int i = static_cast<int>(random() % static_cast<unsigned>(inlets));
      // A constant signal, connected now or taken away.
      const float value = static_cast<float>(control(inst->inlets[static_cast<size_t>(i)]));
      x.connect(i, x.connected(i) ? nullptr : standin::constantSignal(value));
      restart = true;
    }
    if (restart) {
      if (chance(0.5)) {
        rate = kRates[random() % 5];
        vectorSize = kVectorSizes[random() % 7];
      }
      x.dsp(static_cast<float>(rate), vectorSize);
      ++restarts;
    }
    x.run();
    for (int j = 0; j < outlets; ++j) {
      const float* out = x.outlet(j);
      for (int k = 0; k < vectorSize; ++k) {
        if (!isfinite(out[k])) {
          if (failures++ < 5) fprintf(stderr, "soak: %s outlet %d: %g at %.3f s\n", object.c_str(), j, out[k], seconds);
        } else {
          peak = fmax(peak, fabs(out[k]));
        }
      }
    }
    samples += vectorSize;
    seconds += vectorSize / rate;
    if (firstMinuteRss < 0 && seconds >= 60.0) {
      firstMinuteRss = residentBytes();
      firstMinuteBytes = standin::bytesOutstanding();
    }
  }
  const long lastRss = residentBytes();
  const size_t lastBytes = standin::bytesOutstanding();
  if (firstMinuteRss < 0) {
    firstMinuteRss = lastRss;
    firstMinuteBytes = lastBytes;
  }
  x.destroy();
  const auto problems = standin::allocatorProblems(true);
  const double cpu = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  printf(
      "soak %s%s: %.1f min of audio (%ld samples, %ld restarts) in %.1f s; peak %.6g; "
      "host bytes %zu -> %zu; rss %ld KiB -> %ld KiB\n",
      object.c_str(), within ? " (within range)" : "", seconds / 60.0, samples, restarts, cpu, peak, firstMinuteBytes,
      lastBytes, firstMinuteRss / 1024, lastRss / 1024);
  bool ok = failures == 0;
  if (within && peak > facts::peakLimit(*inst)) {
    fprintf(stderr, "soak: peak %g above %g\n", peak, facts::peakLimit(*inst));
    ok = false;
  }
  if (lastBytes != firstMinuteBytes || lastRss - firstMinuteRss > kRssSlackBytes) {
    fprintf(stderr, "soak: memory grew after the first minute\n");
    ok = false;
  }
  for (const auto& p : problems) {
    fprintf(stderr, "soak: allocator: %s\n", p.c_str());
    ok = false;
  }
  standin::resetAllocator();
  return ok ? 0 : 1;
}
