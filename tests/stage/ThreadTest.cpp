// The PerformRoutine on one thread while another floods the message
// handlers, as a host with a separate audio thread does. Built with
// ThreadSanitizer (scripts/stage-test.sh) this also proves the shared fields
// race-free (dripple~'s seed requests and bangs among them); in every build
// the outputs stay finite and bounded and the "mic" number the voice reads
// stays within 0 ... 11.
#include <gtest/gtest.h>
#include <math.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "facts/InstrumentFacts.h"
#include "host/SharedValue.h"
#include "mandolin/MandolinObject.h"
#include "tests/support/PeakLimit.h"
#include "tests/support/TestHost.h"

namespace {

constexpr float kRate = 44100.0f;
constexpr int kVectorSize = 64;
constexpr int kVectors = 4000;
constexpr long kMinMessages = 10;  // rounds of handler calls during the vectors

// The flood draws every control from its inlet's useful range: finite and in
// range, so that the outputs must stay finite whatever the interleaving.
class HandlersDuringPerform : public ::testing::TestWithParam<facts::Instrument> {};

TEST_P(HandlersDuringPerform, OutputsStayFiniteAndSharedFieldsWhole) {
  const facts::Instrument& f = GetParam();
  std::string error;
  standin::Class* cls = testhost::prepare(f.object, error, kRate);
  ASSERT_NE(cls, nullptr) << error;
  auto driver = std::make_unique<standin::Driver>(cls);
  ASSERT_TRUE(driver->create(kRate));
  standin::Instance* instance = driver->instance();
  const int inlets = driver->inlets();
  const int outlets = driver->outlets();
  const bool mandolin = std::string(f.object) == "mandolin~";
  driver->dsp(kRate, kVectorSize);

  std::atomic<bool> done{false};
  std::atomic<long> messages{0};
  std::thread handlers([&] {
    std::mt19937 random(7);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    while (!done.load(std::memory_order_relaxed)) {
      // Every inlet, plus one on each side that the object does not have.
      for (int i = -1; i <= inlets; ++i) {
        const bool exists = i >= 0 && i < inlets;
        const float lo = exists ? static_cast<float>(f.inlets[static_cast<size_t>(i)].lo) : 0.0f;
        const float hi = exists ? static_cast<float>(f.inlets[static_cast<size_t>(i)].hi) : 1.0f;
        driver->sendFloat(i, uniform(lo, hi));
      }
      driver->sendInt(0, static_cast<int32_t>(random() % 64));
      driver->sendBang(static_cast<int>(random() % 3));
      std::vector<Atom> atoms(1 + random() % 3);
      for (Atom& a : atoms) {
        a.type = kAtomInt;
        a.value.integer = static_cast<int32_t>(random());  // any 32-bit number, negative ones too
      }
      // The object's own list message ("mic", "seed"), or "mic", which an
      // object without one refuses.
      driver->sendList(0, f.listMessage != nullptr ? f.listMessage->name : "mic", atoms);
      messages.fetch_add(1, std::memory_order_relaxed);
    }
  });

  float peak = 0.0f;
  bool finite = true;
  int32_t micSeen = 0;
  // On a loaded machine the handler thread may start only after kVectors
  // are done: the vectors go on until the handlers have had their turns too.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto handlersBehind = [&] {
    return messages.load(std::memory_order_relaxed) <= kMinMessages && std::chrono::steady_clock::now() < deadline;
  };
  for (int v = 0; v < kVectors || handlersBehind(); ++v) {
    driver->run();
    for (int j = 0; j < outlets; ++j) {
      const float* out = driver->outlet(j);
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
  EXPECT_LT(peak, facts::peakLimit(f));
  EXPECT_EQ(micSeen, 0) << "mic out of range";
  EXPECT_GT(messages.load(), kMinMessages) << "the handlers hardly ran alongside the vectors";
  driver.reset();
  EXPECT_TRUE(standin::allocatorProblems(true).empty());
  standin::resetAllocator();
  standin::setConsoleSink(nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Instruments, HandlersDuringPerform, ::testing::ValuesIn(facts::all()),
                         [](const auto& info) { return std::string(info.param.stem); });

}  // namespace
