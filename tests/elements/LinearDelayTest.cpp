// The linearly interpolating delay line: read positions and weights, impulse
// timing and the wrap for any delay.
#include <math.h>

#include <bit>
#include <limits>
#include <vector>

#include "elements/LinearDelay.h"
#include "tests/support/ElementFixture.h"

namespace {

class LinearDelayTest : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    line.init(2048);
  }
  void TearDown() override {
    line.release();
    ElementTest::TearDown();
  }
  LinearDelay line{};
};

TEST_F(LinearDelayTest, InitStartsSilentUntilADelayIsSet) {
  EXPECT_EQ(line.writeIndex, 0);
  EXPECT_EQ(line.readIndex, 1024);
  EXPECT_EQ(line.length, 2048);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(line.tick(1.0f), 0.0f) << i;
  EXPECT_TRUE(lines.empty());
}

struct DelayCase {
  float delay;
  int32_t writeIndex;
  int32_t readIndex;
  double fraction;
};

TEST_F(LinearDelayTest, SetDelayGivesReadIndexAndWeights) {
  const float inf = std::numeric_limits<float>::infinity();
  const DelayCase cases[] = {
      {10.3f, 100, 89, 0.7},     // p = 89.7
      {0.0f, 100, 100, 0.0},     // reads the input just written
      {0.5f, 0, 2047, 0.5},      // p = -0.5 wraps; the later slot is slot 0
      {2047.0f, 0, 1, 0.0},      // exactly length - 1 is still followed
      {3000.0f, 7, 8, 0.0},      // longer than the line: the longest delay
      {3000.0f, 2047, 0, 0.0},   // ... which wraps past the end
      {-3.0f, 2046, 1, 0.0},     // negative: p = 2049 wraps down
      {-5000.0f, 10, 914, 0.0},  // several lengths ahead: 5010 - 2 * 2048
      {std::numeric_limits<float>::quiet_NaN(), 7, 8, 0.0},
      {inf, 7, 8, 0.0},
      {-inf, 7, 8, 0.0},  // treated like NaN
      {-inf, 2047, 0, 0.0},
      {-1.0e30f, 0, 0, 0.0},  // 1e30 is a multiple of 2048 in double
      {-3.0e38f, 5, 0, 0.0},  // the 5 is lost in rounding; still in range
  };
  for (const auto& c : cases) {
    line.writeIndex = c.writeIndex;
    line.setDelay(c.delay);
    SCOPED_TRACE(testing::Message() << "delay " << c.delay << " writeIndex " << c.writeIndex);
    EXPECT_EQ(line.readIndex, c.readIndex);
    EXPECT_NEAR(line.fraction, c.fraction, 1e-4);
    EXPECT_EQ(line.oneMinusFraction, static_cast<float>(1.0 - (line.fraction))) << "weights sum to one";
  }
}

// The short form for delays known to lie within the line gives what the
// general one gives, at both ends of the range, next to them and for delays
// so small that p + length rounds to length.
TEST_F(LinearDelayTest, SetDelayWithinMatchesSetDelay) {
  const float delays[] = {0.0f,    1e-30f, 1e-12f, 0.5f, 0.30137f, 1.0f, 1023.75f, 2046.5f, nextafterf(2047.0f, 0.0f),
                          2047.0f, 97.123f};
  const int32_t writes[] = {0, 1, 5, 1024, 2046, 2047};
  for (const float delay : delays) {
    for (const int32_t w : writes) {
      SCOPED_TRACE(testing::Message() << "delay " << delay << " writeIndex " << w);
      line.writeIndex = w;
      line.setDelay(delay);
      const LinearDelay general = line;
      line.readIndex = -1;
      line.setDelayWithin(delay);
      EXPECT_EQ(line.readIndex, general.readIndex);
      EXPECT_EQ(line.fraction, general.fraction);
      EXPECT_EQ(line.oneMinusFraction, general.oneMinusFraction);
    }
  }
}

// The read position of a delay within the line, in lanes of two (SSE2)
// and four (AVX2) samples, gives what setDelayWithin gives for one, bit for
// bit, over the delays and write indices above.
struct Positions {
  int32_t index[4];
  float fraction[4];
  float oneMinusFraction[4];
};

void positionsInTwoLanes(const double* w, const double* d, Positions& out) {
  using lanes::TwoDoubles;
  for (int k = 0; k < 4; k += 2) {
    const TwoDoubles p =
        LinearDelay::positionWithin(lanes::loadedPair(w + k), lanes::loadedPair(d + k), TwoDoubles(2048.0));
    LinearDelay::splitPosition(p, out.index + k, out.fraction + k, out.oneMinusFraction + k);
  }
}

LANES_WIDE_FUNCTION __attribute__((flatten)) void positionsInFourLanes(const double* w, const double* d,
                                                                       Positions& out) {
  using lanes::FourDoubles;
  const FourDoubles p = LinearDelay::positionWithin(lanes::loadedFour(w), lanes::loadedFour(d), FourDoubles(2048.0));
  LinearDelay::splitPosition(p, out.index, out.fraction, out.oneMinusFraction);
}

TEST_F(LinearDelayTest, LanesGiveWhatOneSampleGives) {
  const float delays[] = {0.0f,    1e-30f, 1e-12f, 0.5f, 0.30137f, 1.0f, 1023.75f, 2046.5f, nextafterf(2047.0f, 0.0f),
                          2047.0f, 97.123f};
  const int32_t writes[] = {0, 1, 5, 1024, 2046, 2047};
  std::vector<std::pair<int32_t, float>> cases;
  for (const float delay : delays) {
    for (const int32_t w : writes) cases.emplace_back(w, delay);
  }
  const bool avx2 = lanes::wideLanesAvailable();
  for (size_t at = 0; at + 4 <= cases.size(); at += 4) {
    double w[4], d[4];
    Positions one{};
    for (int k = 0; k < 4; ++k) {
      w[k] = cases[at + k].first;
      d[k] = cases[at + k].second;
      line.writeIndex = cases[at + k].first;
      line.setDelayWithin(cases[at + k].second);
      one.index[k] = line.readIndex;
      one.fraction[k] = line.fraction;
      one.oneMinusFraction[k] = line.oneMinusFraction;
    }
    std::vector<Positions> forms(1);
    positionsInTwoLanes(w, d, forms[0]);
    if (avx2) {
      forms.emplace_back();
      positionsInFourLanes(w, d, forms[1]);
    }
    for (size_t f = 0; f < forms.size(); ++f) {
      for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(testing::Message() << (f == 0 ? "two" : "four") << " lanes, delay " << d[k] << " writeIndex "
                                        << w[k]);
        EXPECT_EQ(forms[f].index[k], one.index[k]);
        EXPECT_EQ(std::bit_cast<uint32_t>(forms[f].fraction[k]), std::bit_cast<uint32_t>(one.fraction[k]));
        EXPECT_EQ(std::bit_cast<uint32_t>(forms[f].oneMinusFraction[k]),
                  std::bit_cast<uint32_t>(one.oneMinusFraction[k]));
      }
    }
  }
}

// Both weights are rounded from the position in double: for this delay,
// 1 - fraction taken again in float would give 0.301370025f.
TEST_F(LinearDelayTest, WeightsAreRoundedFromTheDoublePosition) {
  line.writeIndex = 100;
  line.setDelay(0.30137f);
  EXPECT_EQ(line.readIndex, 99);
  EXPECT_EQ(line.fraction, 0.69863f);
  EXPECT_EQ(line.oneMinusFraction, 0.30137f);
  EXPECT_NE(line.oneMinusFraction, 1.0f - line.fraction);
}

TEST_F(LinearDelayTest, ImpulseComesOutSplitBetweenTwoTicks) {
  line.writeIndex = 100;
  line.setDelay(10.3f);
  std::vector<float> out;
  out.push_back(line.tick(1.0f));
  for (int i = 0; i < 14; ++i) out.push_back(line.tick(0.0f));
  for (int i = 0; i < 15; ++i) {
    if (i == 10) {
      EXPECT_EQ(out[i], line.fraction);
    } else if (i == 11) {
      EXPECT_EQ(out[i], line.oneMinusFraction);
    } else {
      EXPECT_EQ(out[i], 0.0f) << i;
    }
  }
  EXPECT_EQ(line.lastOutput, out.back());
}

TEST_F(LinearDelayTest, ZeroDelayPassesInputThrough) {
  line.setDelay(0.0f);
  for (float x : {0.25f, -1.5f, 3.0e-3f, 7.0f}) EXPECT_EQ(line.tick(x), x);
}

TEST_F(LinearDelayTest, InterpolatesInDoubleAndRoundsOnce) {
  line.setDelay(1.25f);  // weights 0.75 on one sample ago, 0.25 on two ago
  const float older = 0.13436424732208252f, newer = 0.8474337458610535f;
  line.tick(older);
  line.tick(newer);
  const float got = line.tick(0.0f);
  const float a = static_cast<float>(static_cast<double>(older) * line.oneMinusFraction);
  EXPECT_EQ(got, static_cast<float>(static_cast<double>(newer) * line.fraction + a));
  volatile float newerPart = newer * 0.75f;  // float arithmetic rounds twice
  EXPECT_NE(got, newerPart + a);
}

TEST_F(LinearDelayTest, DelayChangesWhileRunningKeepTheBuffer) {
  line.setDelay(5.0f);
  for (int i = 0; i < 20; ++i) line.tick(static_cast<float>(i));
  line.setDelay(2.0f);
  EXPECT_EQ(line.tick(20.0f), 18.0f);
  line.setDelay(7.5f);
  EXPECT_EQ(line.tick(21.0f), 13.5f);
}

}  // namespace
