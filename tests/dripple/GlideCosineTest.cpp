// The resonators' fast cosine: its coefficient must be the one the C
// library's cos gives, bit for bit, over the whole range the glide reaches
// and next to the float rounding midpoints where a polynomial alone fails.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "dripple/DropResonator.h"
#include "dripple/GlideCosine.h"
#include "elements/TruncatedTwoPi.h"
#include "host/DenormalGuard.h"
#include "host/Lanes.h"

namespace {

constexpr double kScale = -DropResonator::kTwiceRadius;

uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }
float byLibrary(double x) { return static_cast<float>(cos(x) * kScale); }

// Every angle on a dense grid over -pi .. pi (and a little beyond, where
// cos takes over), and every frequency a glide passes through from 20 Hz to
// half the rate, at the rates a host uses.
TEST(GlideCosine, SameCoefficientAsTheLibraryOverTheGlideRange) {
  DenormalGuard guard;  // as in the PerformRoutine
  const int steps = 4000000;
  for (int k = -steps; k <= steps + 1000; ++k) {
    const double x = k * (GlideCosine::kPi / steps);
    ASSERT_EQ(bits(GlideCosine::coefficient(x, kScale)), bits(byLibrary(x))) << std::hexfloat << x;
  }
  for (float rate : {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f}) {
    for (double f = 20.0; f < 0.5 * rate; f *= 1.0001) {
      const double x = (f * kTruncatedTwoPi) / rate;
      ASSERT_EQ(bits(DropResonator::coefficientFor(f, rate)), bits(byLibrary(x))) << f << " Hz at " << rate;
    }
  }
}

// The polynomials against a cosine of 64-bit precision, densely over
// 0 .. pi and on both sides of where the series change: within the stated
// error, which the margin covers twice over for either product (|scale| < 2)
// together with a library's unit in the last place.
TEST(GlideCosine, PolynomialWithinItsErrorBound) {
  const double bound = GlideCosine::kPolynomialError + 1e-15;
  EXPECT_GT(GlideCosine::kMargin, 2.0 * 2.0 * (bound + 0x1p-52));
  double largest = 0.0;
  const auto check = [&](double x) {
    const double error = std::fabs(static_cast<double>(static_cast<long double>(GlideCosine::fast(x)) - cosl(x)));
    largest = std::max(largest, error);
    ASSERT_LE(error, bound) << std::hexfloat << x;
  };
  const int steps = 2000000;
  for (int k = 0; k <= steps; ++k) check(k * (GlideCosine::kPi / steps));
  for (double edge : {GlideCosine::kShortRange, GlideCosine::kHalfPi, GlideCosine::kPi - GlideCosine::kShortRange}) {
    double below = edge, above = edge;
    for (int k = 0; k < 1000; ++k, below = std::nextafter(below, 0.0), above = std::nextafter(above, 4.0)) {
      check(below);
      check(above);
    }
  }
  // The bound is the one that holds, not a loose one.
  EXPECT_GT(largest, 0.5 * GlideCosine::kPolynomialError);
}

// Angles whose product lies right next to a point halfway between two
// floats: there the polynomial's last bits decide the rounding, and it
// differs from the library in some of them, so only the fallback keeps the
// coefficient the same.
TEST(GlideCosine, FallsBackNextToRoundingMidpoints) {
  DenormalGuard guard;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> product(-1.997, 1.997);
  int nearMidpoint = 0, polynomialAloneDiffers = 0;
  for (int k = 0; k < 300000; ++k) {
    const float below = static_cast<float>(product(random));
    const double midpoint = (static_cast<double>(below) + std::nextafter(below, 2.0f)) / 2.0;
    double x = acos(midpoint / kScale);
    for (int step = 0; step < 4; ++step, x = std::nextafter(x, 4.0)) {
      if (std::fabs(cos(x) * kScale - midpoint) < 1e-15) ++nearMidpoint;
      polynomialAloneDiffers += bits(GlideCosine::unguarded(x, kScale)) != bits(byLibrary(x));
      ASSERT_EQ(bits(GlideCosine::coefficient(x, kScale)), bits(byLibrary(x))) << std::hexfloat << x;
    }
  }
  EXPECT_GT(nearMidpoint, 100000);         // the cases did land next to midpoints
  EXPECT_GT(polynomialAloneDiffers, 100);  // and without the fallback they would fail
}

// Outside 0 .. pi in magnitude, and for values that are not numbers, the
// library decides outright.
TEST(GlideCosine, LibraryBeyondTheRange) {
  for (double x : {4.0, -7.5, 1e6, 1e300, double(INFINITY), -double(INFINITY), double(NAN)}) {
    EXPECT_EQ(bits(GlideCosine::coefficient(x, kScale)), bits(byLibrary(x))) << x;
  }
}

// Many angles at once, two or four side by side in lanes, give each angle's
// own coefficient: over the grid, next to the midpoints where the fallback
// decides some lanes and not others, across the polynomials' borders (a
// group of mixed forms) and beyond the range, each grouped with every kind
// of neighbour (the array is taken from offsets 0 to 3, at lengths that
// leave a partial group). Both lane widths where the processor has the
// wide ones; and the frequencies of glides, their angles formed in lanes.
TEST(GlideCosine, ManyAtOnceAsOneAtATime) {
  DenormalGuard guard;
  std::vector<double> x;
  const int steps = 200000;
  for (int k = -steps; k <= steps + 100; ++k) x.push_back(k * (GlideCosine::kPi / steps));
  std::mt19937 random(11);
  std::uniform_real_distribution<double> product(-1.997, 1.997);
  for (int k = 0; k < 20000; ++k) {
    const float below = static_cast<float>(product(random));
    x.push_back(acos(((static_cast<double>(below) + std::nextafter(below, 2.0f)) / 2.0) / kScale));
  }
  for (double edge : {GlideCosine::kShortRange, GlideCosine::kHalfPi, GlideCosine::kPi - GlideCosine::kShortRange,
                      GlideCosine::kPi}) {
    for (double y = edge, z = edge, k = 0; k < 50; ++k, y = std::nextafter(y, 0.0), z = std::nextafter(z, 4.0)) {
      x.insert(x.end(), {y, z, -z, -y});
    }
  }
  for (double y : {4.0, -7.5, 1e300, double(INFINITY), -double(INFINITY), double(NAN), 0.0, -0.0}) x.push_back(y);
  std::shuffle(x.begin() + 2 * steps, x.end(), random);
  if (x.size() % 4 == 0) x.push_back(0.3);
  std::vector<double> frequencies;
  for (double f = 20.0; f < 48000.0; f *= 1.0001) frequencies.push_back(f);
  const bool wide = GlideCosine::wide;
  for (const bool four : {false, true}) {
    if (four && !lanes::wideLanesAvailable()) continue;
    GlideCosine::wide = four;
    for (size_t offset : {0, 1, 2, 3}) {
      std::vector<float> out(x.size() - offset);
      GlideCosine::coefficients(x.data() + offset, kScale, out.data(), static_cast<int>(out.size()));
      for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(bits(out[i]), bits(GlideCosine::coefficient(x[offset + i], kScale)))
            << std::hexfloat << x[offset + i] << (four ? " in four lanes" : " in two lanes");
      }
    }
    for (float rate : {8000.0f, 44100.0f, 96000.0f}) {
      std::vector<float> out(frequencies.size());
      DropResonator::coefficientsFor(frequencies.data(), static_cast<int>(out.size()), rate, out.data());
      for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(bits(out[i]), bits(DropResonator::coefficientFor(frequencies[i], rate)))
            << frequencies[i] << " Hz at " << rate << (four ? " in four lanes" : " in two lanes");
      }
    }
  }
  GlideCosine::wide = wide;
}

}  // namespace
