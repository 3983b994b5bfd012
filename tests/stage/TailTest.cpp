// Decaying sound must not fall into subnormal arithmetic: each instrument's
// tail holds no subnormal sample and ends in exact zeros, and a
// PerformRoutine call leaves the caller's floating-point mode as it found it.
#include <gtest/gtest.h>
#include <math.h>

#include <functional>

#include "tests/support/FloatingPointMode.h"
#include "tests/support/TestHost.h"

namespace {

constexpr float kRate = 44100.0f;
constexpr int kVectorSize = 64;
constexpr long kSecond = 44100;

struct Tail {
  const char* name;
  const char* object;
  // Plays the instrument for a while, then stops exciting it.
  std::function<void(testhost::TestHost&)> play, stop;
  long tailSeconds;   // rendered after stop()
  long quietSeconds;  // the last seconds of the tail ...
  float quietLevel;   // ... stay below this level; 0: they are exact zeros
};

void PrintTo(const Tail& t, std::ostream* os) { *os << t.name; }

std::vector<Tail> tails() {
  return {
      {"MandolinPluckDamping09", "mandolin~",
       [](testhost::TestHost& h) {
         h.sendFloat(2, 0.9);
         h.sendFloat(4, 1.0);
         h.sendFloat(5, 220.0);
         h.sendBang();
       },
       [](testhost::TestHost&) {}, 10, 2, 0.0f},
      // Drops stop while a constant signal at inlet 0 equals the applied
      // density: a stored 0 is then used by the drop test unchanged.
      {"DrippleAfterDropsStop", "dripple~",
       [](testhost::TestHost& h) {
         h.connect(0, [](long) { return 200.0f; });
         h.dsp(kRate, kVectorSize);
       },
       [](testhost::TestHost& h) { h.sendFloat(0, 0.0); }, 10, 2, 1e-30f},
      // With the bow at rest the string keeps a trace near -200 dB that
      // halves only every few seconds.
      {"BowedAfterBowStops", "bowed~", [](testhost::TestHost&) {}, [](testhost::TestHost& h) { h.sendFloat(2, 0.0); },
       10, 2, 1e-8f},
  };
}

class DecayingTail : public ::testing::TestWithParam<Tail> {};

bool subnormal(float x) { return x != 0.0f && fpclassify(x) == FP_SUBNORMAL; }

TEST_P(DecayingTail, HoldsNoSubnormalAndEndsInZeros) {
  const Tail& t = GetParam();
  testhost::TestHost host(t.object, kRate);
  ASSERT_TRUE(host.create());
  t.play(host);
  host.dsp(kRate, kVectorSize);
  const auto sounding = host.run(static_cast<int>(kSecond / kVectorSize));
  float peak = 0.0f;
  for (float x : sounding[0]) peak = fmaxf(peak, fabsf(x));
  ASSERT_GT(peak, 1e-3f) << "the instrument never sounded";

  t.stop(host);
  const auto tail = host.run(static_cast<int>(t.tailSeconds * kSecond / kVectorSize));
  const size_t quietFrom = tail[0].size() - static_cast<size_t>(t.quietSeconds * kSecond);
  for (size_t j = 0; j < tail.size(); ++j) {
    const auto& out = tail[j];
    float quietPeak = 0.0f;
    for (size_t k = 0; k < out.size(); ++k) {
      ASSERT_FALSE(subnormal(out[k])) << "outlet " << j << " sample " << k << " of the tail: " << out[k];
      if (k >= quietFrom) quietPeak = fmaxf(quietPeak, fabsf(out[k]));
    }
    if (t.quietLevel == 0.0f) {
      EXPECT_EQ(quietPeak, 0.0f) << "outlet " << j << ": the end of the tail is not silent";
    } else {
      EXPECT_LT(quietPeak, t.quietLevel) << "outlet " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Instruments, DecayingTail, ::testing::ValuesIn(tails()),
                         [](const auto& info) { return std::string(info.param.name); });

// The routine sets flush-to-zero for its own work only: a host that runs
// with the default mode, or with its own flags, gets them back unchanged,
// also after an empty vector.
TEST(FloatingPointMode, CallerModeRestoredAfterEveryRoutine) {
  if (!fpmode::kAvailable) GTEST_SKIP() << "no flush-to-zero mode on this processor";
  const fpmode::Word kCallerModes[] = {fpmode::kDefault, fpmode::kDefault | fpmode::kFlushToZero,
                                       fpmode::kDefault | fpmode::kRoundTowardZero};
  for (const char* object : {"mandolin~", "dripple~", "bowed~"}) {
    for (int vectorSize : {64, 0}) {
      for (fpmode::Word mode : kCallerModes) {
        testhost::TestHost host(object, kRate);
        ASSERT_TRUE(host.create());
        host.dsp(kRate, vectorSize);
        fpmode::Word after = 0;
        {
          fpmode::Scoped caller(mode);
          host.run(4);
          after = fpmode::read();
        }
        EXPECT_EQ(after & fpmode::kModeBits, mode & fpmode::kModeBits) << object << " vector size " << vectorSize;
      }
    }
  }
}

}  // namespace
