// Properties of the twelve committed excitation tables, and of the players
// built from them.
#include <gtest/gtest.h>
#include <math.h>

#include "mandolin/ExcitationTables.h"
#include "mandolin/HeaderSnd.h"
#include "tests/mandolin/ExcitationTablePins.h"
#include "tests/support/ElementFixture.h"

namespace {

// One step of the grid, 15625/512 or 30.517578125, so that any table value divided by kStep should
// be a whole number from -32768 to 32768.
constexpr double kStep = 1000000.0 / 32768.0;

TEST(ExcitationTablesTest, EveryTableIsADecayingTransientOnTheSixteenBitGrid) {
  for (int k = 0; k < kExcitationTableCount; ++k) {
    SCOPED_TRACE(testing::Message() << "table " << k);
    const float* t = kExcitationTables + k * kExcitationTableLength;
    const ExcitationTablePin& want = kExcitationTablePins[k];
    // The player's init leaves out a table's last value and later puts its guard in that slot, so
    // index 720 must hold 0 and 719 is the last value heard.
    EXPECT_EQ(t[720], 0.0f);
    EXPECT_EQ(t[0], want.v0);
    EXPECT_EQ(t[1], want.v1);
    EXPECT_EQ(t[2], want.v2);
    EXPECT_EQ(t[want.peakIndex], want.peak);
    EXPECT_EQ(t[719], want.v719);

    double peak = 0.0, sum = 0.0;
    int loudest = -1, changes = 0, lastSign = 0;
    for (int i = 0; i < kExcitationTableLength; ++i) {
      const double steps = t[i] / kStep;
      // The tolerance absorbs single-precision storage: floats just below 1000000 lie 0.0625
      // apart, about 0.002 of a step, so a value can sit 0.001 off the grid.
      EXPECT_NEAR(steps, nearbyint(steps), 1e-3) << "value " << i;
      EXPECT_LE(fabs(steps), 32768.0);
      if (fabs(t[i]) > peak) peak = fabs(t[i]), loudest = i;
      sum += t[i];
      // A zero has sign 0 and neither counts nor resets lastSign: 3, 0, -2 is one change, and 3,
      // 0, 2 is none.
      const int sign = (t[i] > 0) - (t[i] < 0);
      if (sign != 0 && lastSign != 0 && sign != lastSign) ++changes;
      if (sign != 0) lastSign = sign;
    }
    EXPECT_EQ(loudest, want.peakIndex);
    EXPECT_LT(loudest, 70);
    // The loop above keeps the first of two equal peaks, because it compares with >, so a tie
    // shows only in this second pass.
    for (int i = 0; i < kExcitationTableLength; ++i) {
      if (i != loudest) {
        EXPECT_LT(fabs(t[i]), peak) << "a second loudest value at " << i;
      }
    }
    EXPECT_LE(fabs(sum / kExcitationTableLength), 0.003 * peak);
    EXPECT_GE(changes, 32);
    EXPECT_LE(changes, 65);
    double tail = 0.0;
    for (int i = kExcitationTableLength - 180; i < kExcitationTableLength; ++i) tail += double(t[i]) * t[i];
    tail = sqrt(tail / 180.0);
    EXPECT_GT(tail, 0.01 * peak);
    EXPECT_LT(tail, 0.05 * peak);
  }
}

TEST_F(ElementTest, PlayersBuiltFromTheTablesPeakAtOne) {
  for (int k = 0; k < kExcitationTableCount; ++k) {
    SCOPED_TRACE(testing::Message() << "table " << k);
    HeaderSnd player{};
    player.init(kExcitationTables + k * kExcitationTableLength, kExcitationTableLength, "oneshot");
    ASSERT_EQ(player.length, 720);
    const int p = kExcitationTablePins[k].peakIndex;
    EXPECT_EQ(fabs(player.samples[p]), 1.0f);
    EXPECT_EQ(player.samples[720], player.samples[719]);
    EXPECT_GE(player.samples[0], -0.082f);
    EXPECT_LE(player.samples[0], 0.061f);
    EXPECT_GE(player.samples[719], 0.0f);
    EXPECT_LE(player.samples[719], 0.035f);
    float largestPositive = 0.0f;
    for (int i = 0; i < 720; ++i) largestPositive = fmaxf(largestPositive, player.samples[i]);
    // With a negative peak the sample at p is -1, so a positive sample reaching 1 would be a
    // second peak of equal size.
    if (kExcitationTablePins[k].peak < 0) {
      EXPECT_LT(largestPositive, 1.0f);
    }
    player.release();
  }
}

}  // namespace
