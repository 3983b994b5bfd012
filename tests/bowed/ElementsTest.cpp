// The four bowed-string elements, against hand-derived values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "bowed/BowCurve.h"
#include "bowed/OnePoleFilter.h"
#include "bowed/TwoPoleResonator.h"
#include "bowed/VibratoOscillator.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(OnePoleFilter, InitThenTwoUnitInputs) {
  OnePoleFilter f{};
  f.init();
  EXPECT_EQ(f.tick(1.0f), 0.1f);
  // 0.1 + 0.9 * 0.1, rounded once.
  EXPECT_EQ(f.tick(1.0f), static_cast<float>(0.1 + 0.9f * 0.1f));
  EXPECT_NEAR(f.lastOutput, 0.19, 1e-7);
  EXPECT_EQ(f.previousOutput, f.lastOutput);
}

TEST(OnePoleFilter, InputGainIsTheSameWhicheverSetterComesLast) {
  OnePoleFilter a{}, b{};
  a.init();
  b.init();
  a.setPole(0.55f);
  a.setGain(0.95f);
  b.setGain(0.95f);
  b.setPole(0.55f);
  EXPECT_EQ(a.inputGain, b.inputGain);
  EXPECT_NEAR(a.inputGain, 0.4275, 1e-7);
  float y = 0.0f;
  for (int i = 0; i < 400; ++i) y = a.tick(2.0f);
  EXPECT_NEAR(y, 0.95 * 2.0, 1e-5);  // DC gain is the filter's gain
}

TEST(OnePoleFilter, ZeroAndNegativePoles) {
  OnePoleFilter f{};
  f.init();
  f.setGain(0.8f);
  f.setPole(0.0f);
  EXPECT_EQ(f.inputGain, 0.8f);
  EXPECT_EQ(f.tick(3.0f), 0.8f * 3.0f);
  EXPECT_EQ(f.tick(3.0f), 0.8f * 3.0f);  // no memory with a zero pole
  f.setGain(1.0f);
  f.setPole(-0.5f);
  EXPECT_EQ(f.inputGain, 0.5f);
  f.previousOutput = 1.0f;
  EXPECT_EQ(f.tick(0.0f), -0.5f);  // the previous output is added with the pole's sign
}

TEST(TwoPoleResonator, CoefficientsAndRateGuard) {
  TwoPoleResonator r{};
  r.init();
  r.setResonance(500.0f, 0.85f, 44100.0f);
  EXPECT_NEAR(r.poleCoefficient1, 1.6956882, 1e-6);
  EXPECT_NEAR(r.poleCoefficient2, -0.7225, 1e-7);
  for (float rate : {0.0f, -1.0f, kNaN}) {
    TwoPoleResonator g{};
    g.init();
    g.setResonance(500.0f, 0.85f, rate);
    EXPECT_EQ(g.poleCoefficient1, r.poleCoefficient1) << rate;
    EXPECT_EQ(g.poleCoefficient2, r.poleCoefficient2) << rate;
  }
}

TEST(TwoPoleResonator, ImpulseResponseWithZeros) {
  TwoPoleResonator r{};
  r.init();
  r.setResonance(500.0f, 0.85f, 44100.0f);
  r.setDcNyquistZeros();
  r.setGain(0.2f);
  const double a1 = r.poleCoefficient1, a2 = r.poleCoefficient2;
  EXPECT_EQ(r.tick(1.0f), 0.2f);
  EXPECT_NEAR(r.tick(0.0f), 0.3391376, 1e-6);
  // y2 = w2 - w0 with the unrounded w2.
  const double w1 = static_cast<float>(0.2 * a1);
  const double w2 = a1 * w1 + a2 * 0.2f;
  EXPECT_EQ(r.tick(0.0f), static_cast<float>(w2 - 0.2f));
  EXPECT_NEAR(r.lastOutput, 0.2305717, 1e-6);
  EXPECT_EQ(r.state1, static_cast<float>(w2));
}

TEST(TwoPoleResonator, ConstantInputDecaysToZero) {
  TwoPoleResonator r{};
  r.init();
  r.setResonance(500.0f, 0.85f, 44100.0f);
  r.setDcNyquistZeros();
  r.setGain(0.2f);
  float y = 1.0f;
  for (int i = 0; i < 2000; ++i) y = r.tick(1.0f);
  EXPECT_NEAR(y, 0.0f, 1e-6);
  r.clear();
  EXPECT_EQ(r.state1, 0.0f);
  EXPECT_EQ(r.state2, 0.0f);
  EXPECT_EQ(r.lastOutput, 0.0f);
  EXPECT_EQ(r.gain, 0.2f);
}

uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }

// The difference form gives tick's output and state bit for bit where
// takesDifference() holds, signed zeros included; with a negative a1 it
// does not hold, and there a -0 input onto +0 states tells them apart.
TEST(TwoPoleResonator, DifferenceFormGivesTheSameBits) {
  const float values[] = {0.0f, -0.0f, 1e-30f, -1e-30f, 0.3f, -0.7f, 1e30f, -3e38f, 3e38f};
  for (float rate : {44100.0f, 2100.0f, 8000.0f, 96000.0f}) {
    TwoPoleResonator r{};
    r.init();
    r.setResonance(500.0f, 0.85f, rate);
    r.setDcNyquistZeros();
    r.setGain(0.2f);
    ASSERT_TRUE(r.takesDifference()) << rate;
    for (float x : values) {
      for (float s1 : values) {
        for (float s2 : values) {
          TwoPoleResonator a = r, b = r;
          a.state1 = b.state1 = s1;
          a.state2 = b.state2 = s2;
          ASSERT_EQ(bitsOf(a.tick(x)), bitsOf(b.tickDifference(x))) << rate << " " << x << " " << s1 << " " << s2;
          ASSERT_EQ(bitsOf(a.state1), bitsOf(b.state1));
          ASSERT_EQ(bitsOf(a.state2), bitsOf(b.state2));
        }
      }
    }
  }
  TwoPoleResonator r{};
  r.init();
  r.setResonance(500.0f, 0.85f, 1500.0f);
  r.setDcNyquistZeros();
  r.setGain(0.2f);
  ASSERT_LT(r.poleCoefficient1, 0.0f);
  EXPECT_FALSE(r.takesDifference());
  TwoPoleResonator b = r;
  EXPECT_NE(bitsOf(r.tick(-0.0f)), bitsOf(b.tickDifference(-0.0f)));
  TwoPoleResonator other{};
  other.init();
  other.setResonance(500.0f, 0.85f, 44100.0f);
  EXPECT_FALSE(other.takesDifference());  // no zeros set
}

// Without the offset (0 of either sign) the curve gives the same bits.
TEST(BowCurve, WithoutOffsetGivesTheSameBits) {
  const float xs[] = {0.0f, -0.0f, 0.4f, -0.4f, 0.5f, 2.0f, -7.0f, 1e-40f, 3e38f, kInf, -kInf, kNaN};
  for (float offset : {0.0f, -0.0f}) {
    for (float slope : {0.5f, 3.0f, 0.0f, -0.0f, -2.0f, kInf, kNaN}) {
      for (float x : xs) {
        BowCurve a{}, b{};
        a.offset = b.offset = offset;
        a.slope = b.slope = slope;
        ASSERT_TRUE(b.hasNoOffset());
        ASSERT_EQ(bitsOf(a.tick(x)), bitsOf(b.tickWithoutOffset(x))) << offset << " " << slope << " " << x;
      }
    }
  }
  BowCurve shifted{};
  shifted.offset = 1e-30f;
  EXPECT_FALSE(shifted.hasNoOffset());
}

TEST(BowCurve, Values) {
  struct Case {
    float slope, x;
    double expected;
  };
  const Case cases[] = {
      {3.0f, 0.0f, 1.0},                   // flat part
      {3.0f, 0.05f, 1.0},                  // 0.9^-4 is capped
      {3.0f, 0.25f, 0.19753086419753085},  // 1.5^-4
      {3.0f, 0.5f, 0.039018442310623},     // 2.25^-4
      {3.0f, -0.5f, 0.039018442310623},
      {0.0f, 1e6f, 1.0},
      {0.5f, 0.5f, 1.0},  // |0.25| + 0.75 = 1
  };
  for (const Case& c : cases) {
    BowCurve curve{};
    curve.slope = c.slope;
    EXPECT_NEAR(curve.tick(c.x), c.expected, 1e-7) << c.slope << " " << c.x;
    EXPECT_EQ(curve.lastOutput, curve.tick(c.x));
  }
  BowCurve curve{};
  curve.slope = 3.0f;
  EXPECT_EQ(curve.tick(0.5f), curve.tick(-0.5f));
  EXPECT_GT(curve.tick(1e3f), 0.0f);  // never reaches 0 for a finite input
}

// The curve as defined, with the power function.
float curveByPower(float x, float slope) {
  const double s = std::fabs(static_cast<double>(x) * slope) + 0.75;
  double y = std::pow(s, -4.0);
  if (y > 1.0) y = 1.0;
  return static_cast<float>(y);
}

bool sameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The curve computes s^-4 without pow; its 32-bit results must be the power's.
TEST(BowCurve, SameResultsAsThePowerOverADenseSweep) {
  BowCurve curve{};
  // Every float off the flat part up to |d x slope| = 8 at the default slope.
  curve.slope = 0.5f;
  for (float x = 0.5f; x < 16.0f; x = std::nextafter(x, 100.0f)) {
    ASSERT_EQ(curve.tick(x), curveByPower(x, 0.5f)) << x;
  }
  // Other slopes, every 997th float from 1e-3 to 1e30, both signs.
  for (float slope : {0.1f, 0.77f, 1.0f, 3.0f, 7.5f, 100.0f}) {
    curve.slope = slope;
    uint32_t from, to;
    const float lo = 1e-3f, hi = 1e30f;
    std::memcpy(&from, &lo, sizeof from);
    std::memcpy(&to, &hi, sizeof to);
    for (uint32_t xBits = from; xBits < to; xBits += 997) {
      float x;
      std::memcpy(&x, &xBits, sizeof x);
      ASSERT_EQ(curve.tick(x), curveByPower(x, slope)) << x << " " << slope;
      ASSERT_EQ(curve.tick(-x), curveByPower(-x, slope)) << -x << " " << slope;
    }
  }
  // Random finite pairs, and the non-finite ones.
  std::mt19937 random(11);
  std::uniform_int_distribution<uint32_t> bits;
  for (int k = 0; k < 4000000; ++k) {
    const uint32_t a = bits(random), b = bits(random);
    float x, slope;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&slope, &b, sizeof slope);
    curve.slope = slope;
    ASSERT_TRUE(sameFloat(curve.tick(x), curveByPower(x, slope))) << x << " " << slope;
  }
  for (float x : {kInf, -kInf, kNaN, 0.0f, 3.4e38f}) {
    for (float slope : {kInf, kNaN, 0.0f, 3.4e38f}) {
      curve.slope = slope;
      ASSERT_TRUE(sameFloat(curve.tick(x), curveByPower(x, slope))) << x << " " << slope;
    }
  }
}

// Where s^-4 falls next to a point halfway between two floats, rounding
// decides; there the curve must still agree with the power.
TEST(BowCurve, AgreesWithThePowerNextToRoundingMidpoints) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> level(1e-30, 1.0);
  int nearMidpoint = 0;
  for (int k = 0; k < 200000; ++k) {
    // A midpoint m between two adjacent floats, and s with s^-4 close to it.
    const float below = static_cast<float>(level(random));
    const double m = (static_cast<double>(below) + std::nextafter(below, 2.0f)) / 2.0;
    double s = std::pow(m, -0.25);
    for (int step = 0; step < 8; ++step, s = std::nextafter(s, 2.0)) {
      const double viaSquares = 1.0 / ((s * s) * (s * s));
      if (std::fabs(viaSquares - m) < 1e-14 * m) ++nearMidpoint;
      ASSERT_EQ(static_cast<float>(BowCurve::inverseFourthPower(s)), static_cast<float>(std::pow(s, -4.0)))
          << std::hexfloat << s;
    }
  }
  EXPECT_GT(nearMidpoint, 100000);  // the cases did land next to midpoints
}

// advanceMany takes the phases of a run of steps as phase + k delta where
// they stay within one binade; they must be those of the steps one by one,
// bit for bit, next to binade edges and 1024, for increments exactly halfway
// between two multiples of the binade's spacing (the even neighbour then
// depends on the phase) and next to them, and for increments of any size.
TEST(VibratoOscillator, ManyStepsAtOnceGiveTheSteps) {
  std::mt19937 random(17);
  std::uniform_real_distribution<float> anywhere(0.0f, 1024.0f);
  std::uniform_int_distribution<int> binade(-20, 9);
  std::uniform_int_distribution<int> multiple(0, 3000);
  std::vector<float> phases;
  for (int e = -20; e <= 9; ++e) {
    const float low = std::ldexp(1.0f, e);
    for (float p : {low, std::nextafter(low, 0.0f), std::nextafter(low, 2048.0f), 2.0f * low,
                    std::nextafter(2.0f * low, 0.0f), 1.5f * low}) {
      phases.push_back(p);
    }
  }
  for (int k = 0; k < 2000; ++k) phases.push_back(anywhere(random));
  for (int k = 0; k < 2000; ++k) phases.push_back(std::ldexp(1.0f + anywhere(random) / 1024.0f, binade(random)));
  phases.push_back(0.0f);
  phases.push_back(-0.0f);
  phases.push_back(1023.9999f);
  int checked = 0;
  int shorter = 0;  // how many runs met the shorter form's precondition
  const auto check = [&checked, &shorter](float p0, float increment, int n) {
    if (n > 1 && p0 >= 0x1p-100f && p0 < 1024.0f) {
      float first = p0;
      VibratoOscillator::advance(first, increment);
      if (VibratoOscillator::eachStepAddsDelta(p0, increment, first - static_cast<double>(p0), n)) ++shorter;
    }
    float one = p0, many = p0;
    float steps[64], atOnce[64];
    for (int k = 0; k < n; ++k) {
      VibratoOscillator::advance(one, increment);
      steps[k] = one;
    }
    VibratoOscillator::advanceMany(many, increment, atOnce, n);
    for (int k = 0; k < n; ++k) {
      ASSERT_EQ(bitsOf(steps[k]), bitsOf(atOnce[k]))
          << std::hexfloat << "phase " << p0 << ", increment " << increment << ", step " << k;
    }
    ASSERT_EQ(bitsOf(one), bitsOf(many));
    ++checked;
  };
  for (const float p0 : phases) {
    // Increments around the spacing of p0's binade, halfway cases among them.
    const float u = p0 > 0.0f ? std::ldexp(1.0f, std::ilogb(p0) - 23) : 1e-7f;
    std::vector<float> increments = {0.0f, -0.0f,  1e-30f,   -1e-30f, 0.0116f, -0.0116f, 0.1375782f,
                                     3.0f, 700.0f, -1500.0f, 1e10f,   kInf,    -kInf,    kNaN};
    for (int k = 0; k < 12; ++k) {
      const float m = static_cast<float>(multiple(random));
      for (float sign : {1.0f, -1.0f}) {
        const float half = sign * (m + 0.5f) * u;  // exactly halfway where representable
        increments.insert(increments.end(), {half, std::nextafter(half, kInf), std::nextafter(half, -kInf),
                                             sign * m * u, sign * (m + 0.25f) * u});
      }
    }
    for (const float increment : increments) {
      for (const int n : {1, 2, 7, 64}) {
        check(p0, increment, n);
      }
    }
  }
  // Runs that end on the lowest float of a binade, with an increment that
  // takes the next sum below it (by more than a quarter of the spacing, so
  // it rounds to the finer spacing below): the last step leaves the binade.
  for (int e = -20; e <= 9; ++e) {
    const float low = std::ldexp(1.0f, e);
    const float u = std::ldexp(1.0f, e - 23);
    for (const int n : {2, 7, 64}) {
      for (const float m : {1.0f, 3.0f, 1000.0f}) {
        check(low + n * m * u, -(m + 0.4f) * u, n);
        check(low + n * m * u, -(m + 0.3f) * u, n);
      }
    }
  }
  EXPECT_GT(checked, 1000000);
  EXPECT_GT(shorter, checked / 4);  // the shorter form was tried, not only the steps one by one
}

TEST(VibratoOscillator, TableHoldsOnePeriod) {
  VibratoOscillator o{};
  o.fillTable();
  EXPECT_EQ(o.table[0], 0.0f);
  EXPECT_EQ(o.table[256], 1.0f);
  EXPECT_EQ(o.table[768], -1.0f);
  EXPECT_EQ(o.table[1], static_cast<float>(std::sin(6.283185307 / 1024)));
}

// The vibrato's neck delay is bounded per vector by its values at -1 and 1,
// which holds if no interpolated value leaves [-1, 1]: swept densely over
// every pair of neighbouring entries, next to 1024 included.
TEST(VibratoOscillator, InterpolatedValuesStayWithinOne) {
  VibratoOscillator o{};
  o.fillTable();
  o.increment = 0.0f;
  for (int i = 0; i < 1024; ++i) {
    for (int k = 0; k < 512; ++k) {
      o.phase = static_cast<float>(i + k / 512.0);
      const float v = o.tick();
      ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << o.phase;
    }
    o.phase = nextafterf(static_cast<float>(i + 1), 0.0f);
    const float v = o.tick();
    ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << o.phase;
  }
}

TEST(VibratoOscillator, ReadsAtIncrements) {
  VibratoOscillator o{};
  o.fillTable();
  o.increment = 1.0f;
  for (int k = 1; k <= 2050; ++k) ASSERT_EQ(o.tick(), o.table[k % 1024]) << k;

  o.increment = 0.5f;
  o.phase = 1023.0f;
  EXPECT_EQ(o.tick(), static_cast<float>(0.5 * o.table[1023]));
  EXPECT_EQ(o.phase, 1023.5f);

  o.increment = -0.25f;
  o.phase = 0.0f;
  EXPECT_EQ(o.tick(), static_cast<float>(0.25 * o.table[1023]));
  EXPECT_EQ(o.phase, 1023.75f);
}

TEST(VibratoOscillator, SetFrequency) {
  VibratoOscillator o{};
  o.fillTable();
  o.setFrequency(5.925f, 1.0f / 44100.0f);
  EXPECT_NEAR(o.increment, 0.1375782, 1e-7);
  o.setFrequency(0.0f, 1.0f / 44100.0f);
  o.phase = 300.5f;
  const float held = o.tick();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(o.tick(), held);
}

// The phase reduction stepwise, as the oscillator is defined, for increments
// small enough that the steps always make progress.
float steppedPhase(float phase, float increment) {
  float p = static_cast<float>(static_cast<double>(phase) + increment);
  while (p >= 1024.0f) p = static_cast<float>(p - 1024.0);
  while (p < 0.0f) p = static_cast<float>(p + 1024.0);
  return p;
}

TEST(VibratoOscillator, WrapMatchesStepwiseReduction) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> start(0.0f, 1024.0f);
  std::uniform_real_distribution<float> exponent(-30.0f, 20.0f);
  VibratoOscillator o{};
  o.fillTable();
  for (int k = 0; k < 200000; ++k) {
    const float phase = start(random);
    const float magnitude = std::exp2(exponent(random));
    const float increment = (k & 1) ? magnitude : -magnitude;
    o.phase = phase;
    o.increment = increment;
    o.tick();
    ASSERT_EQ(o.phase, steppedPhase(phase, increment)) << phase << " + " << increment;
  }
  // Exact multiples of 1024 below zero land on +0, as the stepwise additions do.
  o.phase = 0.0f;
  o.increment = -2048.0f;
  o.tick();
  EXPECT_EQ(o.phase, 0.0f);
  EXPECT_FALSE(std::signbit(o.phase));
}

TEST(VibratoOscillator, TinyNegativePhaseStandsAt1024ForOneTick) {
  VibratoOscillator o{};
  o.fillTable();
  o.phase = 0.0f;
  o.increment = -1e-6f;
  EXPECT_EQ(o.tick(), o.table[0]);
  EXPECT_EQ(o.phase, 1024.0f);
  o.increment = 1.0f;
  EXPECT_EQ(o.tick(), o.table[1]);  // 1025 wraps to 1
}

TEST(VibratoOscillator, HugeAndNonFiniteIncrementsEnd) {
  VibratoOscillator o{};
  o.fillTable();
  for (float increment : {1e20f, -1e20f, 3.4e38f, -3.4e38f, kInf, -kInf, kNaN}) {
    o.phase = 12.5f;
    o.increment = increment;
    const float y = o.tick();
    EXPECT_GE(o.phase, 0.0f) << increment;
    EXPECT_LE(o.phase, 1024.0f) << increment;
    EXPECT_GE(y, -1.0f);
    EXPECT_LE(y, 1.0f);
  }
  // A non-finite phase restarts the table at 0, and a sane increment goes on from there.
  o.increment = kNaN;
  EXPECT_EQ(o.tick(), 0.0f);
  EXPECT_EQ(o.phase, 0.0f);
  o.increment = 1.0f;
  EXPECT_EQ(o.tick(), o.table[1]);
}

}  // namespace
