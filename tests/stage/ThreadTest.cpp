// The PerformRoutine on one thread while another floods the message
// handlers, as a host with a separate audio thread does. Built with
// ThreadSanitizer (scripts/stage-test.sh) this also proves the shared fields
// race-free; in every build the outputs stay finite and bounded and the
// "mic" number the voice reads stays within 0 ... 11.
#include <gtest/gtest.h>
#include <math.h>

#include <atomic>
#include <random>
#include <thread>

#include "PluginLoader.h"
#include "tests/support/TestHost.h"
#include "host/SharedValue.h"
#include "mandolin/MandolinObject.h"

namespace {

constexpr float kRate = 44100.0f;
constexpr int kVectorSize = 64;
constexpr int kVectors = 4000;
constexpr long kFewestMessages = 10;
// Far below the float limit of a runaway loop; dense drops on high
// resonators take dripple~ above 1e4 within its ranges.
constexpr float kPeakLimit = 1e8f;

void discard(standin::ConsoleKind, const char*, void*) {}

struct Flood {
  const char* object;
  // Control values the flood draws from, per inlet: finite and in range, so
  // that the outputs must stay finite whatever the interleaving.
  std::vector<std::pair<float, float>> ranges;
};

void PrintTo(const Flood& f, std::ostream* os) { *os << f.object; }

class HandlersDuringPerform : public ::testing::TestWithParam<Flood> {};

TEST_P(HandlersDuringPerform, OutputsStayFiniteAndSharedFieldsWhole) {
  const Flood& f = GetParam();
  std::string error;
  standin::Class* cls = standin::loadPlugin(testhost::pluginPath(f.object), error);
  ASSERT_NE(cls, nullptr) << error;
  standin::resetAllocator();
  standin::setConsoleSink(&discard, nullptr);
  standin::setSampleRate(kRate);
  standin::Instance* instance = standin::createInstance(cls);
  ASSERT_NE(instance, nullptr);
  const int inlets = standin::inletCount(instance);
  const int outlets = standin::outletCount(instance);
  const bool mandolin = std::string(f.object) == "mandolin~";
  standin::startDsp(instance, kRate, kVectorSize, {});

  std::atomic<bool> done{false};
  std::atomic<long> messages{0};
  std::thread handlers([&] {
    std::mt19937 random(7);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    while (!done.load(std::memory_order_relaxed)) {
      // Every inlet, plus one on each side that the object does not have.
      for (int i = -1; i <= inlets; ++i) {
        const auto range = i >= 0 && i < inlets ? f.ranges[static_cast<size_t>(i)] : std::make_pair(0.0f, 1.0f);
        standin::sendFloat(instance, i, uniform(range.first, range.second));
      }
      standin::sendInt(instance, 0, static_cast<int32_t>(random() % 64));
      standin::sendBang(instance, static_cast<int>(random() % 3));
      std::vector<Atom> atoms(1 + random() % 3);
      for (Atom& a : atoms) {
        a.type = kAtomInt;
        a.value.integer = static_cast<int32_t>(random());  // any 32-bit number, negative ones too
      }
      standin::sendList(instance, 0, "mic", atoms);
      messages.fetch_add(1, std::memory_order_relaxed);
    }
  });

  float peak = 0.0f;
  bool finite = true;
  int32_t micSeen = 0;
  // At least kVectors, and on until the handlers have run a while beside
  // them: a fast voice can finish its vectors before a loaded machine has
  // even started the other thread.
  for (int v = 0; v < kVectors || (messages.load(std::memory_order_relaxed) <= kFewestMessages && v < 100 * kVectors);
       ++v) {
    standin::runVector(instance);
    for (int j = 0; j < outlets; ++j) {
      const float* out = standin::outletVector(instance, j);
      for (int k = 0; k < kVectorSize; ++k) {
        finite = finite && isfinite(out[k]);
        peak = fmaxf(peak, fabsf(out[k]));
      }
    }
    if (mandolin) {
      const int32_t mic = loadShared(static_cast<MandolinObject*>(standin::instanceObject(instance))->mic);
      if (mic < 0 || mic > 11) micSeen = mic;
    }
  }
  done = true;
  handlers.join();

  EXPECT_TRUE(finite);
  EXPECT_LT(peak, kPeakLimit);
  EXPECT_EQ(micSeen, 0) << "mic out of range";
  EXPECT_GT(messages.load(), kFewestMessages) << "the handlers hardly ran alongside the vectors";
  standin::destroyInstance(instance);
  EXPECT_TRUE(standin::allocatorProblems(true).empty());
  standin::resetAllocator();
  standin::setConsoleSink(nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Instruments, HandlersDuringPerform,
    ::testing::Values(Flood{"mandolin~", {{0, 1}, {0, 1}, {0, 0.999f}, {0.9f, 1.1f}, {0, 2}, {50, 2000}}},
                      Flood{"dripple~", {{0, 64}, {100, 2000}, {0, 1}, {0, 1}}},
                      Flood{"bowed~", {{0, 5}, {0, 1}, {0, 1}, {0, 10}, {0, 0.5f}, {50, 2000}}}),
    [](const auto& info) {
      std::string name = info.param.object;
      return name.substr(0, name.size() - 1);
    });

}  // namespace
