// Properties of the twelve committed excitation tables, and of the players
// built from them.
#include "mandolin/ExcitationTables.h"

#include <gtest/gtest.h>
#include <math.h>

#include "ElementFixture.h"
#include "mandolin/HeaderSnd.h"

namespace {

constexpr double kStep = 1000000.0 / 32768.0;

struct Telling {
  float v0, v1, v2;
  int peakIndex;
  float peak, v719;
};

const Telling kTelling[kExcitationTableCount] = {
    {13458.252f, -147277.828f, -440795.906f, 2, -440795.906f, 6164.55078f},
    {-1983.64294f, -25787.3535f, -59417.7266f, 12, 227050.781f, 2105.71289f},
    {-5004.88281f, -15747.0703f, -12908.9355f, 17, 375274.656f, 6988.5249f},
    {-4638.67188f, -2410.88892f, -33935.5469f, 17, 315612.781f, 1495.36096f},
    {8453.36914f, -57281.4922f, -81817.625f, 47, -317016.594f, 7141.11279f},
    {4302.979f, -58746.3359f, -142364.5f, 18, 434570.312f, 1464.84399f},
    {-701.903992f, -10406.4941f, -22521.9727f, 65, 72601.3203f, 1129.15002f},
    {-1098.63306f, -7598.87695f, -13092.041f, 37, -44219.9688f, 0.0f},
    {1220.703f, -18127.4414f, -47515.8672f, 41, -106231.688f, 457.764008f},
    {7049.56104f, -2441.40601f, -18768.3105f, 66, 118499.758f, 2441.40601f},
    {-5523.68213f, -16174.3164f, -22003.1738f, 43, -67932.125f, 2349.854f},
    {7019.04297f, -25604.248f, -55572.5078f, 9, 116394.047f, 1220.703f},
};

TEST(ExcitationTablesTest, EveryTableIsADecayingTransientOnTheSixteenBitGrid) {
  for (int k = 0; k < kExcitationTableCount; ++k) {
    SCOPED_TRACE(testing::Message() << "table " << k);
    const float* t = kExcitationTables + k * kExcitationTableLength;
    const Telling& want = kTelling[k];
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
      EXPECT_NEAR(steps, nearbyint(steps), 1e-3) << "value " << i;
      EXPECT_LE(fabs(steps), 32768.0);
      if (fabs(t[i]) > peak) peak = fabs(t[i]), loudest = i;
      sum += t[i];
      const int sign = (t[i] > 0) - (t[i] < 0);
      if (sign != 0 && lastSign != 0 && sign != lastSign) ++changes;
      if (sign != 0) lastSign = sign;
    }
    EXPECT_EQ(loudest, want.peakIndex);
    EXPECT_LT(loudest, 70);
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
    const int p = kTelling[k].peakIndex;
    EXPECT_EQ(fabs(player.samples[p]), 1.0f);
    EXPECT_EQ(player.samples[720], player.samples[719]);
    EXPECT_GE(player.samples[0], -0.082f);
    EXPECT_LE(player.samples[0], 0.061f);
    EXPECT_GE(player.samples[719], 0.0f);
    EXPECT_LE(player.samples[719], 0.035f);
    float largestPositive = 0.0f;
    for (int i = 0; i < 720; ++i) largestPositive = fmaxf(largestPositive, player.samples[i]);
    if (kTelling[k].peak < 0) {
      EXPECT_LT(largestPositive, 1.0f);
    }
    player.release();
  }
}

}  // namespace
