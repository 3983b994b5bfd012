// The level meter's vector form (four samples at a time in lanes) against
// its one-sample form: the same peak, to the bit, and the same counts of
// samples, NaNs and samples beyond full scale, whatever the vector's length
// and wherever the special values fall in it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "LevelMeter.h"

namespace {

using maxhost::LevelMeter;

void expectSame(const LevelMeter& vector, const LevelMeter& one) {
  EXPECT_EQ(std::bit_cast<uint32_t>(vector.peak()), std::bit_cast<uint32_t>(one.peak()));
  EXPECT_EQ(vector.beyondFullScale(), one.beyondFullScale());
  EXPECT_EQ(vector.notANumber(), one.notANumber());
  EXPECT_EQ(vector.samples(), one.samples());
  EXPECT_EQ(vector.describe(), one.describe());
}

TEST(LevelMeter, VectorsMeasureAsSampleBySample) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float specials[] = {kNaN,
                            -kNaN,
                            kInf,
                            -kInf,
                            1.0f,
                            -1.0f,
                            std::nextafter(1.0f, 2.0f),
                            -0.0f,
                            0.0f,
                            1e-45f,
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max()};
  std::mt19937 random(5);
  std::uniform_real_distribution<float> level(-1.5f, 1.5f);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    LevelMeter vector, one;
    // Several vectors into one meter, of every length from 0 to 13 and
    // some long ones, so that the peak carries from vector to vector.
    for (int call = 0; call < 4; ++call) {
      const int n = trial % 5 == 0 ? 64 + call : static_cast<int>(random() % 14);
      std::vector<float> v(static_cast<size_t>(n));
      for (float& x : v) {
        x = random() % 6 == 0 ? specials[random() % std::size(specials)]
                              : level(random) * (trial % 3 == 0 ? 1e-3f : 1.0f);
      }
      vector.add(v.data(), n);
      for (const float x : v) one.add(x);
    }
    expectSame(vector, one);
  }
}

}  // namespace
