// The note-to-inlet mappings: the arithmetic they promise, their tables'
// reach, and finite values for any input.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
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

// A bent note keeps the played note's bow and gain, so the string stays in
// its regime, and asks for the bent pitch times that regime's multiple along
// the bend: the calibrated multiple at each calibrated bend, the unbent one
// at no bend, linear between, the end one beyond.
TEST(NoteTuning, BowedBendFollowsTheRegimeMultiple) {
  namespace t = play::tables;
  for (int r = 0; r < t::kBowedRateCount; ++r) {
    const double rate = t::kBowedRates[r].sampleRate;
    for (int note : {40, 61, 88}) {
      const t::BowedNote& entry = t::kBowedRates[r].notes[note - t::kBowedLowestNote];
      const play::BowedSetting at = play::bowedSetting(note, rate);
      EXPECT_FLOAT_EQ(at.frequency, static_cast<float>(entry.ratio * play::equalTemperedHz(note)));
      // {bend, the multiple it must ask for, or the two it must lie between}
      struct Case {
        double bend;
        double lo, hi;
      };
      const Case cases[] = {
          {-2.0, entry.bent[0], entry.bent[0]}, {-1.0, entry.bent[1], entry.bent[1]},
          {0.0, entry.ratio, entry.ratio},      {1.0, entry.bent[2], entry.bent[2]},
          {2.0, entry.bent[3], entry.bent[3]},  {-3.0, entry.bent[0], entry.bent[0]},
          {2.5, entry.bent[3], entry.bent[3]},  {-1.5, entry.bent[0], entry.bent[1]},
          {-0.4, entry.bent[1], entry.ratio},   {0.3, entry.ratio, entry.bent[2]},
          {1.75, entry.bent[2], entry.bent[3]},
      };
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << rate << ", note " << note << ", bend " << c.bend);
        const play::BowedSetting bent = play::bowedBentSetting(note, note + c.bend, rate);
        const double multiple = bent.frequency / play::equalTemperedHz(note + c.bend);
        EXPECT_GE(multiple, std::min(c.lo, c.hi) * (1.0 - 1e-6));
        EXPECT_LE(multiple, std::max(c.lo, c.hi) * (1.0 + 1e-6));
        EXPECT_EQ(bent.bowPosition, at.bowPosition);
        EXPECT_EQ(bent.bowVelocity, at.bowVelocity);
        EXPECT_EQ(bent.gain, at.gain);
      }
    }
  }
}

// The bend multiples belong to the note's own regime: the multiple drifts by
// a few cents along a bend, while the next regime lies a fifth or more away.
TEST(NoteTuning, BowedBendMultiplesStayNearTheNote) {
  namespace t = play::tables;
  for (int r = 0; r < t::kBowedRateCount; ++r) {
    for (int k = 0; k < t::kBowedNoteCount; ++k) {
      const t::BowedNote& entry = t::kBowedRates[r].notes[k];
      for (float bent : entry.bent) {
        EXPECT_LT(fabs(centsBetween(bent, entry.ratio)), 100.0)
            << "rate " << t::kBowedRates[r].sampleRate << ", MIDI " << k + t::kBowedLowestNote;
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
      for (double bent : {note, 60.0, nan, inf}) {
        const play::BowedSetting b = play::bowedBentSetting(note, bent, rate);
        EXPECT_TRUE(isfinite(b.frequency) && b.frequency > 0.0f);
        EXPECT_TRUE(isfinite(b.bowPosition) && isfinite(b.bowVelocity));
        EXPECT_TRUE(isfinite(b.gain) && b.gain > 0.0f);
      }
    }
  }
  // A NaN note plays as A4.
  EXPECT_EQ(play::mandolinSetting(nan, 44100.0).frequency, play::mandolinSetting(69.0, 44100.0).frequency);
}

}  // namespace
