// The string line (allpass-interpolating delay) and the loop filter.
#include <math.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "mandolin/DlineA.h"
#include "mandolin/OneZeroFilter.h"
#include "tests/support/ElementFixture.h"

namespace {

class DlineATest : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    line.init(2048);
  }
  void TearDown() override {
    line.release();
    ElementTest::TearDown();
  }
  // Ticks of an impulse written now until it first shows at the output.
  int impulseArrival() {
    if (line.tick(1.0) != 0.0) return 1;
    for (int t = 2; t < 5000; ++t) {
      if (line.tick(0.0) != 0.0) return t;
    }
    return -1;
  }
  DlineA line{};
};

TEST_F(DlineATest, InitSetsIndicesAndSilence) {
  EXPECT_EQ(line.writeIndex, 0);
  EXPECT_EQ(line.readIndex, 1024);
  EXPECT_EQ(line.fraction, 0.0);
  EXPECT_EQ(line.coefficient, 0.0);
  // With coefficient 0 the line is a plain delay of 1024 + 1 samples.
  EXPECT_EQ(impulseArrival(), 1026);
}

struct DlineCase {
  double delay;
  int32_t writeIndex;
  int32_t readIndex;
  double fraction;
};

TEST_F(DlineATest, SetDelayKeepsTheFractionBetweenATenthAndOnePointOne) {
  const double shortest = 1.0 - DlineA::kShortestOffset;
  const DlineCase cases[] = {
      {10.3, 100, 90, 0.3},
      {10.05, 100, 91, 1.05},  // 0.05 would be too small for the allpass
      {10.0, 100, 91, 1.0},
      {0.0, 100, 100, shortest},
      {-4.0, 100, 100, shortest},
      {-std::numeric_limits<double>::infinity(), 100, 100, shortest},
      {5000.0, 2047, 0, 1.0},
      {5000.0, 7, 8, 1.0},
      {std::numeric_limits<double>::quiet_NaN(), 7, 8, 1.0},
      {std::numeric_limits<double>::infinity(), 7, 8, 1.0},
      {2047.0, 0, 2, 1.0},
      {0.1, 100, 100, 0.1},  // within rounding of 0.1: stays at distance 0
      {0.1, 2047, 2047, 0.1},
  };
  for (const auto& c : cases) {
    line.writeIndex = c.writeIndex;
    line.setDelay(c.delay);
    SCOPED_TRACE(testing::Message() << "delay " << c.delay << " writeIndex " << c.writeIndex);
    EXPECT_EQ(line.readIndex, c.readIndex);
    EXPECT_NEAR(line.fraction, c.fraction, 1e-9);
    EXPECT_EQ(line.coefficient, (1.0 - line.fraction) / (1.0 + line.fraction));
  }
}

TEST_F(DlineATest, DelayOfATenthNeverBecomesAWholeBuffer) {
  // At every write position a delay of 0.1 (or a hair either side) must keep
  // the read index on the write index.
  for (int32_t w = 0; w < 2048; ++w) {
    for (double d : {0.1, nextafter(0.1, 1.0), 0.6 - 0.5}) {
      line.writeIndex = w;
      line.setDelay(d);
      ASSERT_EQ(line.readIndex, w) << "writeIndex " << w << " delay " << d;
      ASSERT_GT(line.fraction, 0.0999999);
      ASSERT_LT(line.fraction, 0.1000001);
    }
  }
}

TEST_F(DlineATest, ImpulseArrivesOneTickAfterItsWholeSampleDistance) {
  // A whole delay k is distance k - 1 plus fraction 1 (coefficient 0): the
  // impulse is read after k - 1 ticks and leaves the allpass one tick later.
  for (int k : {1, 10, 500, 2047}) {
    line.clear();
    line.writeIndex = 300;
    line.setDelay(static_cast<double>(k));
    EXPECT_EQ((line.writeIndex - line.readIndex + 2048) % 2048, k - 1);
    EXPECT_EQ(impulseArrival(), k + 1) << "delay " << k;
  }
  line.clear();
  line.setDelay(0.0);  // distance 0: the allpass passes part of it at once
  EXPECT_EQ(impulseArrival(), 1);
  line.clear();
  line.setDelay(10.0);
  line.tick(1.0);
  for (int t = 2; t <= 10; ++t) EXPECT_EQ(line.tick(0.0), 0.0);
  EXPECT_EQ(line.tick(0.0), 1.0) << "delay 10 with coefficient 0 is exact";
}

// Whatever the fraction, the line only delays: its impulse response sums to
// one (the level of slow signals is kept) and carries an energy of one (an
// allpass colours nothing), and a slow sine leaves it `delay` samples late.
TEST_F(DlineATest, FractionalDelaysOnlyDelay) {
  constexpr double kPeriod = 8192.0;  // longer than any delay, so the phase does not wrap
  const double w = 2.0 * std::numbers::pi / kPeriod;
  for (double delay : {0.1, 0.55, 1.5, 10.25, 100.9, 2000.6}) {
    SCOPED_TRACE(testing::Message() << "delay " << delay);
    line.clear();
    line.setDelay(delay);
    double sum = 0.0, energy = 0.0;
    for (int n = 0; n < 8192; ++n) {
      const double y = line.tick(n == 0 ? 1.0 : 0.0);
      EXPECT_EQ(line.lastOutput, y);
      sum += y;
      energy += y * y;
    }
    EXPECT_NEAR(sum, 1.0, 1e-9);
    EXPECT_NEAR(energy, 1.0, 1e-9);

    // y[n] = sin(w (n - tau)): the products with sin and cos over whole
    // periods give cos(w tau) and -sin(w tau).
    line.clear();
    double s = 0.0, c = 0.0;
    const int settle = 4096, measured = 2 * static_cast<int>(kPeriod);
    for (int n = 0; n < settle + measured; ++n) {
      const double y = line.tick(sin(w * n));
      if (n >= settle) s += y * sin(w * n), c += y * cos(w * n);
    }
    EXPECT_NEAR(atan2(-c, s) / w, delay, 1e-6);
    EXPECT_NEAR(2.0 * hypot(s, c) / measured, 1.0, 1e-6);
  }
}

TEST(OneZeroFilterTest, AveragesCurrentAndPreviousInput) {
  struct Case {
    std::vector<float> in, out;
  };
  const Case cases[] = {
      {{1.0f, 0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.0f, 0.0f}},
      {{0.8f, 0.8f, 0.8f}, {0.4f, 0.8f, 0.8f}},
      {{1.0f, -1.0f, 1.0f, -1.0f}, {0.5f, 0.0f, 0.0f, 0.0f}},
      {{0.1f, 0.7f}, {0.05f, 0.4f}},
  };
  for (const auto& c : cases) {
    OneZeroFilter f{};
    f.init();
    for (size_t i = 0; i < c.in.size(); ++i) {
      EXPECT_EQ(f.tick(c.in[i]), c.out[i]) << i;
      EXPECT_EQ(f.lastOutput, c.out[i]);
    }
  }
}

// The short form the string loops take gives what the general one gives,
// bit for bit, where its precondition holds, over inputs and previous
// scaled inputs of every size, signed zeros and non-finite values among
// them; another zero coefficient fails the precondition.
TEST(OneZeroFilterTest, UnitZeroFormGivesTheSameBits) {
  const float values[] = {0.0f,
                          -0.0f,
                          1e-30f,
                          -1e-37f,
                          0.3f,
                          -0.7f,
                          1e30f,
                          -3.4e38f,
                          3.4e38f,
                          std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  OneZeroFilter f{};
  f.init();
  ASSERT_TRUE(f.hasUnitZero());
  for (const float gain : {0.5f, 0.25f, 3.0f}) {
    for (const float x : values) {
      for (const float previous : values) {
        double general = previous, shorter = previous;
        const float a = OneZeroFilter::filtered(x, gain, f.zeroCoefficient, general);
        const float b = OneZeroFilter::filteredWithUnitZero(x, gain, shorter);
        ASSERT_EQ(std::bit_cast<uint32_t>(a), std::bit_cast<uint32_t>(b)) << gain << " " << x << " " << previous;
        ASSERT_EQ(std::bit_cast<uint64_t>(general), std::bit_cast<uint64_t>(shorter));
      }
    }
  }
  f.zeroCoefficient = 0.9f;
  EXPECT_FALSE(f.hasUnitZero());
}

}  // namespace
