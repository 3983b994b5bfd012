// The note-to-inlet mappings: the arithmetic they promise, their tables'
// reach, and finite values for any input.
#include <gtest/gtest.h>
#include <math.h>

#include <limits>

#include "play/NoteTuning.h"
#include "play/TuningTables.h"

namespace {

double centsBetween(double a, double b) { return 1200.0 * log2(a / b); }

TEST(NoteTuning, EqualTemperament) {
  EXPECT_DOUBLE_EQ(play::equalTemperedHz(69.0), 440.0);
  EXPECT_DOUBLE_EQ(play::equalTemperedHz(81.0), 880.0);
  EXPECT_NEAR(play::equalTemperedHz(60.0), 261.6256, 1e-4);
  EXPECT_NEAR(centsBetween(play::equalTemperedHz(69.5), 440.0), 50.0, 1e-9);
}

// mandolin~'s loop is one sample longer than the period asked of it: the
// inlet asks for one sample less.
TEST(NoteTuning, MandolinAsksForOneSampleLess) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    for (double note : {31.0, 45.5, 69.0, 96.0}) {
      SCOPED_TRACE(testing::Message() << "rate " << rate << ", note " << note);
      const play::MandolinSetting s = play::mandolinSetting(note, rate);
      const double period = rate / play::equalTemperedHz(note);
      EXPECT_NEAR(rate / s.frequency, period - 1.0, period * 1e-6);
      EXPECT_GT(s.gain, 0.0f);
      EXPECT_LE(s.gain, 1.0f);
    }
  }
}

// Below the longest string the voice holds, the frequency stays at its
// lowest; at the top, the period at two samples.
TEST(NoteTuning, MandolinEnds) {
  const float lowest = play::mandolinSetting(31.0, 96000.0).frequency;
  EXPECT_GT(lowest, 47.0f);
  EXPECT_EQ(play::mandolinSetting(0.0, 96000.0).frequency, play::mandolinSetting(20.0, 96000.0).frequency);
  EXPECT_LE(play::mandolinSetting(129.0, 8000.0).frequency, 4000.0f);
}

// A bend moves the frequency by exactly its fraction of a semitone and keeps
// the nearest note's bow, at every calibrated rate.
TEST(NoteTuning, BowedBendScalesTheNearestNote) {
  for (int r = 0; r < play::tables::kBowedRateCount; ++r) {
    const double rate = play::tables::kBowedRates[r].sampleRate;
    for (double note : {40.0, 61.0, 88.0}) {
      SCOPED_TRACE(testing::Message() << "rate " << rate << ", note " << note);
      const play::BowedSetting at = play::bowedSetting(note, rate);
      for (double bend : {-0.4, 0.3}) {
        const play::BowedSetting bent = play::bowedSetting(note + bend, rate);
        EXPECT_NEAR(centsBetween(bent.frequency, at.frequency), 100.0 * bend, 1e-3);
        EXPECT_EQ(bent.bowPosition, at.bowPosition);
        EXPECT_EQ(bent.bowVelocity, at.bowVelocity);
      }
    }
  }
}

// Beyond the calibrated notes the nearest end's setting is transposed.
TEST(NoteTuning, BowedOutsideTheTableTransposesTheEnd) {
  for (auto [outside, end] : {std::pair{30.0, 40.0}, std::pair{100.0, 88.0}}) {
    const play::BowedSetting a = play::bowedSetting(outside, 44100.0);
    const play::BowedSetting b = play::bowedSetting(end, 44100.0);
    EXPECT_NEAR(centsBetween(a.frequency, b.frequency), 100.0 * (outside - end), 1e-3);
    EXPECT_EQ(a.bowPosition, b.bowPosition);
    EXPECT_EQ(a.gain, b.gain);
  }
}

TEST(NoteTuning, AnyInputGivesFiniteSettings) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double note : {-inf, -1e300, -5.0, 0.0, 127.0, 200.0, 1e300, inf, nan}) {
    for (double rate : {-inf, 0.0, 1.0, 22050.0, 44100.0, 1e7, inf, nan}) {
      SCOPED_TRACE(testing::Message() << "note " << note << ", rate " << rate);
      const play::MandolinSetting m = play::mandolinSetting(note, rate);
      EXPECT_TRUE(isfinite(m.frequency) && m.frequency > 0.0f);
      EXPECT_TRUE(isfinite(m.gain) && m.gain > 0.0f);
      const play::BowedSetting b = play::bowedSetting(note, rate);
      EXPECT_TRUE(isfinite(b.frequency) && b.frequency > 0.0f);
      EXPECT_TRUE(isfinite(b.bowPosition) && isfinite(b.bowVelocity));
      EXPECT_TRUE(isfinite(b.gain) && b.gain > 0.0f);
    }
  }
  // A NaN note plays as A4.
  EXPECT_EQ(play::mandolinSetting(nan, 44100.0).frequency, play::mandolinSetting(69.0, 44100.0).frequency);
}

}  // namespace
