// The excitation player: one-shot and looping plays at various rates, the
// guard value, mode texts, normalising, and bounded wraps for any rate.
#include <math.h>

#include <limits>
#include <vector>

#include "mandolin/HeaderSnd.h"
#include "tests/support/ElementFixture.h"

namespace {

// Ten samples whose normalised values are easy to read: value i is
// (i + 1) / 10 after normalising, sign alternating; plus the ignored last one.
const float kSource[11] = {2, -4, 6, -8, 10, -12, 14, -16, 18, -20, 99};

class HeaderSndTest : public ElementTest {
 protected:
  // The player goes before the base fixture is torn down. ModeTextsMatchExactly has already
  // released it by then, so release() has to accept a second call on the same player.
  void TearDown() override {
    player.release();
    ElementTest::TearDown();
  }
  void build(const char* mode) { player.init(kSource, 11, mode); }
  // Collects lastOutput after each tick. When a vector is passed in, it also receives what each
  // tick returned, so finished[i] belongs to the tick that gave out[i].
  std::vector<float> play(int ticks, std::vector<int>* finished = nullptr) {
    std::vector<float> out;
    for (int t = 0; t < ticks; ++t) {
      const int f = player.tick();
      if (finished) finished->push_back(f);
      out.push_back(player.lastOutput);
    }
    return out;
  }
  // The expected sample after init: 20 is the largest magnitude among the ten values used, so s(1)
  // is -4 / 20 = -0.2. The product is formed in double and rounded once to float, which lets the
  // tests compare for equality.
  static float s(int i) { return static_cast<float>(kSource[i] * (1.0 / 20.0)); }
  HeaderSnd player{};
};

TEST_F(HeaderSndTest, InitCopiesNormalisesAndPlacesTheGuard) {
  build("oneshot");
  EXPECT_EQ(player.length, 10);
  EXPECT_EQ(player.samples[9], -1.0f);
  EXPECT_EQ(player.samples[8], s(8));
  EXPECT_EQ(player.samples[10], player.samples[9]) << "one-shot guard repeats the last sample";
  EXPECT_EQ(player.rate, 1.0f);
  EXPECT_EQ(player.position, 0.0f);
  EXPECT_TRUE(lines.empty());
  player.release();
  build("looping");
  EXPECT_EQ(player.samples[10], player.samples[0]) << "looping guard repeats the first sample";
}

// The mode text has no leniency: another case, a hyphen, a trailing space, an empty text or a
// prefix each print one line and fall back to one-shot, including the one-shot guard.
TEST_F(HeaderSndTest, ModeTextsMatchExactly) {
  for (const char* mode : {"Looping", "one-shot", "oneshot ", "", "loop"}) {
    lines.clear();
    build(mode);
    EXPECT_EQ(lines, std::vector<std::string>{"HeaderSnd: Unsupported mode, defaulting to one-shot"}) << mode;
    EXPECT_EQ(player.looping, 0);
    EXPECT_EQ(player.samples[10], player.samples[9]);
    player.release();
  }
}

TEST_F(HeaderSndTest, OneShotAtRateOnePlaysEverySampleThenHoldsTheLast) {
  build("oneshot");
  std::vector<int> finished;
  const auto out = play(13, &finished);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], s(i)) << i;
  for (int i = 10; i < 13; ++i) EXPECT_EQ(out[i], s(9));
  // A tick outputs first and then advances. The tenth tick still gives s(9), but its advance to
  // position 10 ends the play, so that same tick already returns 1.
  EXPECT_EQ(finished, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
  player.reset();
  EXPECT_EQ(player.lastOutput, 0.0f);
  EXPECT_EQ(play(1)[0], s(0)) << "reset plays again from the start";
}

TEST_F(HeaderSndTest, RatesZeroTwoAndNegative) {
  build("oneshot");
  player.setRate(0.0f);
  std::vector<int> finished;
  for (float v : play(30, &finished)) EXPECT_EQ(v, s(0));
  for (int f : finished) EXPECT_EQ(f, 0);

  player.reset();
  player.setRate(2.0f);
  EXPECT_EQ(player.interpolating, 0);
  finished.clear();
  const auto two = play(6, &finished);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(two[i], s(2 * i));
  // The ticks read positions 0, 2, 4, 6 and 8; the fifth advance reaches 10, the length, and
  // finishes.
  EXPECT_EQ(finished[4], 1) << "ends after N / 2 ticks";

  player.reset();
  player.setRate(3.0f);
  play(2);  // now at 6
  // A negative rate does not interpolate even when it is fractional. The positions run 6, 4.75,
  // 3.5, 2.25, 1, each truncated to an index; the next step would be -0.25, and from there the
  // play holds sample 0 without ever finishing.
  player.setRate(-1.25f);
  EXPECT_EQ(player.interpolating, 0);
  finished.clear();
  const auto back = play(10, &finished);
  EXPECT_EQ(back[0], s(6));
  EXPECT_EQ(back[1], s(4));  // 4.75 truncated
  EXPECT_EQ(back[2], s(3));  // 3.5
  for (int i = 6; i < 10; ++i) EXPECT_EQ(back[i], s(0)) << "sticks at the start";
  for (int f : finished) EXPECT_EQ(f, 0);
}

TEST_F(HeaderSndTest, FractionalRateInterpolatesAndUsesTheGuard) {
  build("oneshot");
  player.setRate(1.5f);
  EXPECT_EQ(player.interpolating, 1);
  std::vector<int> finished;
  // The positions are 0, 1.5, 3, 4.5, 6, 7.5 and 9. At 1.5 the output lies halfway between s(1) =
  // -0.2 and s(2) = 0.3, which is 0.05.
  const auto out = play(8, &finished);
  EXPECT_EQ(out[0], s(0));
  EXPECT_EQ(out[1], static_cast<float>(s(1) + (static_cast<double>(s(2)) - s(1)) * 0.5));
  EXPECT_EQ(out[2], s(3));
  EXPECT_EQ(out[6], s(9)) << "position 9 reads the guard for its neighbour";
  EXPECT_EQ(finished[6], 1) << "the advance to 10.5 ends the play";
  EXPECT_EQ(out[7], s(9));

  player.release();
  build("looping");
  player.setRate(0.5f);
  // Setting the position directly skips the first nine samples. The first tick plays 9 and the
  // second 9.5, halfway between -1 and the guard's 0.1, which is -0.45.
  player.position = 9.0f;
  player.tick();
  player.tick();  // 9.5: between the last sample and the guard (sample 0)
  EXPECT_EQ(player.lastOutput, static_cast<float>(s(9) + (static_cast<double>(s(0)) - s(9)) * 0.5));
}

TEST_F(HeaderSndTest, LoopingWrapsBothWays) {
  build("looping");
  player.setRate(-1.0f);
  const auto back = play(4);
  EXPECT_EQ(back, (std::vector<float>{s(0), s(9), s(8), s(7)}));

  player.reset();
  player.setRate(23.0f);  // more than N: two subtractions per tick
  // Each advance is brought back below 10: 0 + 23 becomes 3, 26 becomes 6, 29 becomes 9, and the
  // last tick leaves the position at 2.
  const auto ahead = play(4);
  EXPECT_EQ(ahead, (std::vector<float>{s(0), s(3), s(6), s(9)}));
  EXPECT_GE(player.position, 0.0f);
  EXPECT_LT(player.position, 10.0f);

  // A tiny negative position plus N rounds to N in single precision.
  player.position = 0.0f;
  player.setRate(-1.0e-7f);
  player.tick();
  // Floats just below 10 are spaced about 1e-6 apart, so 10 - 1e-7 rounds to exactly 10. That is
  // outside the valid range of 0 up to but not including 10, so the wrap must bring it back once
  // more.
  EXPECT_LT(player.position, 10.0f);
  player.tick();
  EXPECT_EQ(player.lastOutput, s(0));
}

TEST_F(HeaderSndTest, AnyRateStaysWithinTheTable) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const char* mode : {"looping", "oneshot"}) {
    for (float rate : {nan, inf, -inf, 1.0e30f, -1.0e30f, 3.4e38f, 1.0e9f + 0.5f, 7.25e6f}) {
      build(mode);
      player.setRate(rate);
      for (int t = 0; t < 50; ++t) {
        player.tick();
        ASSERT_TRUE(isfinite(player.lastOutput)) << mode << " rate " << rate;
        // The range holds only while the play runs. A one-shot that has finished may rest beyond
        // the end, as the advance to 10.5 in the fractional test does, and it then holds its last
        // output.
        if (!player.finished) {
          ASSERT_GE(player.position, 0.0f) << mode << " rate " << rate;
          ASSERT_LT(player.position, 10.0f) << mode << " rate " << rate;
        }
      }
      player.release();
    }
  }
  // The remainder gives what repeated subtraction gives: 7.25e6 = 725000 * 10.
  build("looping");
  // 7250003 is below 2^24, so a float holds it exactly and the remainder by 10 must be exactly 3.
  player.setRate(7.25e6f + 3.0f);
  play(1);
  EXPECT_EQ(player.position, 3.0f);
}

TEST_F(HeaderSndTest, NormaliseScalesTheGuardAndSkipsAllZero) {
  build("oneshot");
  player.normalise(0.5f);
  EXPECT_EQ(player.samples[9], -0.5f);
  EXPECT_EQ(player.samples[10], player.samples[9]);
  // All-zero input has a peak of 0, and scaling by its reciprocal would turn the samples into NaN.
  // The samples must stay 0 instead.
  const float zeros[4] = {0, 0, 0, 0};
  HeaderSnd silent{};
  silent.init(zeros, 4, "oneshot");
  EXPECT_EQ(silent.samples[0], 0.0f);
  silent.tick();
  EXPECT_EQ(silent.lastOutput, 0.0f);
  // This player is local to the test, and TearDown releases only the fixture's own.
  silent.release();
}

}  // namespace
