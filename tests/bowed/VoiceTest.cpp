// BowedVoice: tuning, bow position, vibrato, silence, the first samples of
// a note, and recovery from non-finite controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "bowed/BowedVoice.h"
#include "tests/support/DelayLines.h"
#include "tests/support/ElementFixture.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class BowedVoiceTest : public ElementTest {
 protected:
  void TearDown() override {
    voice.release();
    ElementTest::TearDown();
  }
  // As the object's first vector applies its default inlets.
  void bowDefaults(float rate = 44100.0f, float frequency = 440.0f) {
    voice.init(rate, frequency);
    voice.setBowSlope(0.5f);
    voice.setVibratoFrequency(0.5f);
    voice.setBowPosition(0.15f);
  }
  BowedVoice voice{};
};

TEST_F(BowedVoiceTest, InitTunesWithTheBowAtTheBridge) {
  voice.init(44100.0f, 440.0f);
  EXPECT_NEAR(voice.baseDelay, 96.22727, 1e-5);
  EXPECT_EQ(voice.bowPosition, 0.127236f);
  EXPECT_EQ(lineDelay(voice.bridgeLine), 0.0);
  EXPECT_NEAR(lineDelay(voice.neckLine), voice.baseDelay, 1e-4);
  EXPECT_EQ(voice.bowCurve.slope, 3.0f);
  EXPECT_NEAR(voice.vibrato.increment, 0.1375782, 1e-7);
  EXPECT_NEAR(voice.loopFilter.inputGain, 0.4275, 1e-7);
  EXPECT_NEAR(voice.bodyFilter.poleCoefficient1, 1.6956882, 1e-6);
  EXPECT_EQ(voice.bodyFilter.zeroCoefficient2, -1.0f);
  EXPECT_EQ(voice.bodyFilter.gain, 0.2f);
}

TEST_F(BowedVoiceTest, BowPositionSplitsTheBaseDelay) {
  voice.init(44100.0f, 440.0f);
  voice.setBowPosition(0.15f);
  EXPECT_NEAR(lineDelay(voice.bridgeLine), 14.43409, 1e-4);
  EXPECT_NEAR(lineDelay(voice.neckLine), 81.79318, 1e-4);
  voice.setBowPosition(0.0f);
  EXPECT_EQ(lineDelay(voice.bridgeLine), 0.0);
}

TEST_F(BowedVoiceTest, LowFrequenciesTuneTo20HzAndTheNeckClamps) {
  for (float frequency : {10.0f, kNaN, -5.0f}) {
    BowedVoice v{};
    v.init(44100.0f, 440.0f);
    v.setBowPosition(0.15f);
    v.setFrequency(frequency);
    EXPECT_EQ(v.baseDelay, 2201.0f) << frequency;
    EXPECT_NEAR(lineDelay(v.neckLine), 881.0, 1e-9) << frequency;  // 1870.85 is beyond the line
    EXPECT_NEAR(lineDelay(v.bridgeLine), 330.15, 1e-3) << frequency;
    v.release();
  }
}

TEST_F(BowedVoiceTest, NewRateChangesTheLoopFilterNotTheTuning) {
  voice.init(44100.0f, 440.0f);
  voice.setBowPosition(0.15f);
  const float base = voice.baseDelay;
  const double neck = lineDelay(voice.neckLine);
  voice.setSampleRate(48000.0f);
  EXPECT_EQ(voice.loopFilter.pole, 0.5540625f);
  EXPECT_EQ(voice.loopFilter.inputGain, static_cast<float>(0.95f * (1.0 - 0.5540625f)));
  EXPECT_EQ(voice.baseDelay, base);
  EXPECT_EQ(lineDelay(voice.neckLine), neck);
  EXPECT_EQ(voice.bodyFilter.poleCoefficient1,
            static_cast<float>(2.0 * 0.85f * std::cos(500.0 * 6.283185307 / 44100.0)));
  voice.setFrequency(440.0f);
  EXPECT_NEAR(voice.baseDelay, 48000.0 / 440.0 - 4.0, 1e-5);
}

// Below about 1378 Hz, 0.6 - 2205 / rate would pass -1 and the string loop
// would grow to about 1e38: the pole is held at -0.99999 there, and kept as
// the formula gives it above.
TEST_F(BowedVoiceTest, LowRatesKeepTheLoopFilterStable) {
  struct Case {
    float rate;
    float pole;
  };
  const Case cases[] = {{1.0f, -0.99999f},
                        {100.0f, -0.99999f},
                        {1000.0f, -0.99999f},
                        {1300.0f, -0.99999f},
                        {1378.0f, -0.99999f},
                        {1378.125f, -0.99999f},
                        {1379.0f, static_cast<float>(0.6 - 2205.0 / 1379.0)}};
  for (const auto& c : cases) {
    BowedVoice v{};
    v.init(c.rate, 440.0f);
    v.setBowSlope(0.5f);
    v.setVibratoFrequency(0.5f);
    v.setBowPosition(0.15f);
    EXPECT_EQ(v.loopFilter.pole, c.pole) << c.rate;
    float peak = 0.0f;
    for (int k = 0; k < 200000; ++k) peak = std::max(peak, std::fabs(v.tick(0.5f, 0.05f)));
    EXPECT_LT(peak, 1.0f) << c.rate << " Hz";
    v.release();
  }
}

TEST_F(BowedVoiceTest, ZeroBowVelocityIsExactSilence) {
  bowDefaults();
  for (int k = 0; k < 20000; ++k) ASSERT_EQ(voice.tick(0.0f, 0.05f), 0.0f) << k;
}

// The note's first samples follow from the elements: while nothing has come
// back from either end, d = 0.5 lies on the flat part of the curve, so both
// lines take 0.5 every tick; the bridge line delays that by 14.43409 samples
// and the body filter (gain 0.2, zeros at DC and Nyquist) shapes it.
TEST_F(BowedVoiceTest, FirstSamplesOfABowedNote) {
  bowDefaults();
  const double bridgeDelay = static_cast<float>(static_cast<double>(voice.baseDelay) * 0.15f);
  ASSERT_NEAR(bridgeDelay, 14.43409, 1e-5);
  const int whole = static_cast<int>(bridgeDelay);  // 14
  const float laterWeight = static_cast<float>(1.0 - (bridgeDelay - whole));
  const float earlierWeight = static_cast<float>(bridgeDelay - whole);
  const float a1 = voice.bodyFilter.poleCoefficient1, a2 = voice.bodyFilter.poleCoefficient2;

  std::vector<float> out;
  for (int k = 0; k < 2 * whole + 1; ++k) out.push_back(voice.tick(0.5f, 0.05f));

  float w1 = 0.0f, w2 = 0.0f;
  for (int k = 0; k < static_cast<int>(out.size()); ++k) {
    float line = 0.0f;  // bridge line output: 0.5 arriving after `whole` ticks, weighted
    if (k == whole) line = static_cast<float>(0.5 * laterWeight);
    if (k > whole) line = static_cast<float>(0.5 * laterWeight + static_cast<float>(0.5 * earlierWeight));
    const double w = 0.2f * static_cast<double>(line) + static_cast<double>(a1) * w1 + static_cast<double>(a2) * w2;
    const float expected = static_cast<float>(w - w2);
    w2 = w1;
    w1 = static_cast<float>(w);
    ASSERT_EQ(out[k], expected) << "sample " << k;
  }
  EXPECT_EQ(out[whole - 1], 0.0f);
  EXPECT_NEAR(out[whole], 0.2 * 0.5 * 0.56591, 1e-5);
}

TEST_F(BowedVoiceTest, VibratoSwingsTheNeckDelay) {
  bowDefaults();
  voice.setVibratoFrequency(5.925f);
  double lo = 1e9, hi = -1e9;
  for (int k = 0; k < 8000; ++k) {
    voice.tick(0.5f, 0.05f);
    lo = std::min(lo, lineDelay(voice.neckLine));
    hi = std::max(hi, lineDelay(voice.neckLine));
  }
  EXPECT_NEAR(lo, 81.79318 - 4.81136, 2e-3);
  EXPECT_NEAR(hi, 81.79318 + 4.81136, 2e-3);
  // Depth 0 stops the oscillator and leaves the last modulated delay.
  const double held = lineDelay(voice.neckLine);
  const float phase = voice.vibrato.phase;
  for (int k = 0; k < 100; ++k) voice.tick(0.5f, 0.0f);
  EXPECT_EQ(lineDelay(voice.neckLine), held);
  EXPECT_EQ(voice.vibrato.phase, phase);
  EXPECT_GT(std::abs(held - 81.79318), 1e-3);
}

TEST_F(BowedVoiceTest, HighFrequenciesWrapNegativeDelays) {
  bowDefaults();
  voice.setFrequency(15000.0f);
  EXPECT_NEAR(voice.baseDelay, 44100.0 / 15000.0 - 4.0, 1e-6);
  EXPECT_NEAR(lineDelay(voice.bridgeLine), 441.0 + 0.15 * voice.baseDelay, 1e-3);
  EXPECT_NEAR(lineDelay(voice.neckLine), 882.0 + 0.85 * voice.baseDelay, 1e-3);
  for (int k = 0; k < 4000; ++k) ASSERT_TRUE(std::isfinite(voice.tick(0.5f, 0.05f)));
}

// Bows a note, applies a bad control for a while, restores it, and checks
// that the string sounds again.
struct BadControl {
  const char* name;
  float velocity, slope, vibratoFrequency, depth;
};

TEST_F(BowedVoiceTest, NonFiniteControlsDoNotLeaveTheStringStuck) {
  const BadControl cases[] = {
      {"velocity NaN", kNaN, 0.5f, 0.5f, 0.05f},   {"velocity inf", kInf, 0.5f, 0.5f, 0.05f},
      {"velocity -inf", -kInf, 0.5f, 0.5f, 0.05f}, {"slope NaN", 0.5f, kNaN, 0.5f, 0.05f},
      {"slope inf", 0.5f, kInf, 0.5f, 0.05f},      {"vibrato NaN", 0.5f, 0.5f, kNaN, 0.05f},
      {"vibrato inf", 0.5f, 0.5f, kInf, 0.05f},    {"depth inf", 0.5f, 0.5f, 0.5f, kInf},
      {"depth -inf", 0.5f, 0.5f, 0.5f, -kInf},     {"velocity huge, slope 0", 3e38f, 0.0f, 0.5f, 0.05f},
  };
  for (const BadControl& c : cases) {
    BowedVoice v{};
    v.init(44100.0f, 440.0f);
    v.setBowPosition(0.15f);
    v.setBowSlope(0.5f);
    v.setVibratoFrequency(0.5f);
    for (int k = 0; k < 4410; ++k) v.tick(0.5f, 0.05f);
    v.setBowSlope(c.slope);
    v.setVibratoFrequency(c.vibratoFrequency);
    for (int k = 0; k < 4410; ++k) v.tick(c.velocity, c.depth);
    v.setBowSlope(0.5f);
    v.setVibratoFrequency(0.5f);
    v.setBowPosition(0.2f);  // a depth of inf leaves the neck line at its limit until the bow moves
    double energy = 0.0;
    bool finite = true;
    for (int k = 0; k < 22050; ++k) {
      const float y = v.tick(0.5f, 0.05f);
      finite = finite && std::isfinite(y);
      if (k >= 11025) energy += static_cast<double>(y) * y;
    }
    EXPECT_TRUE(finite) << c.name;
    EXPECT_TRUE(std::isfinite(v.loopFilter.previousOutput) && std::isfinite(v.bodyFilter.state1)) << c.name;
    EXPECT_GT(energy / 11025, 1e-4) << c.name;
    v.release();
  }
}

// A vector runs without the non-finite guards and runs again with them
// wherever one could have fired; a sample at a time (tick) always runs
// guarded. Both give the same samples and state, also when a stretch is
// taken back part way through the vector, for each of the bad controls.
TEST_F(BowedVoiceTest, VectorsGiveWhatSingleSamplesGive) {
  const BadControl cases[] = {
      {"sane", 0.5f, 0.5f, 0.5f, 0.05f},           {"velocity NaN", kNaN, 0.5f, 0.5f, 0.05f},
      {"velocity inf", kInf, 0.5f, 0.5f, 0.05f},   {"slope NaN", 0.5f, kNaN, 0.5f, 0.05f},
      {"depth inf", 0.5f, 0.5f, 0.5f, kInf},       {"depth wide", 0.5f, 0.5f, 0.5f, 3.0f},
      {"velocity huge", 3e38f, 0.5f, 0.5f, 0.05f}, {"velocity huge, slope 0", 3e38f, 0.0f, 0.5f, 0.05f},
  };
  for (const BadControl& c : cases) {
    BowedVoice a{};
    BowedVoice b{};
    for (BowedVoice* v : {&a, &b}) {
      v->init(44100.0f, 440.0f);
      v->setBowPosition(0.15f);
      v->setBowSlope(0.5f);
      v->setVibratoFrequency(0.5f);
    }
    std::vector<float> vectors(300), samples(300);
    const int sizes[] = {64, 100, 1, 135};
    int at = 0;
    for (int part = 0; part < 3; ++part) {
      const bool bad = part == 1;
      for (BowedVoice* v : {&a, &b}) v->setBowSlope(bad ? c.slope : 0.5f);
      const BowedVoice::Controls controls{bad ? c.velocity : 0.5f, bad ? c.depth : 0.05f};
      at = 0;
      for (const int n : sizes) {
        a.process(controls, vectors.data() + at, n);
        for (int k = 0; k < n; ++k) samples[at + k] = b.tick(controls.bowVelocity, controls.vibratoDepth);
        at += n;
      }
      for (int k = 0; k < at; ++k) {
        ASSERT_EQ(std::bit_cast<uint32_t>(vectors[k]), std::bit_cast<uint32_t>(samples[k]))
            << c.name << ", part " << part << ", sample " << k;
      }
    }
    EXPECT_EQ(std::bit_cast<uint32_t>(a.loopFilter.previousOutput),
              std::bit_cast<uint32_t>(b.loopFilter.previousOutput))
        << c.name;
    EXPECT_EQ(std::bit_cast<uint32_t>(a.bodyFilter.state1), std::bit_cast<uint32_t>(b.bodyFilter.state1)) << c.name;
    EXPECT_EQ(a.neckLine.readIndex, b.neckLine.readIndex) << c.name;
    for (int k = 0; k < a.bridgeLine.length; ++k) {
      ASSERT_EQ(std::bit_cast<uint32_t>(a.bridgeLine.buffer[k]), std::bit_cast<uint32_t>(b.bridgeLine.buffer[k]))
          << c.name << ", bridge slot " << k;
    }
    for (int k = 0; k < a.neckLine.length; ++k) {
      ASSERT_EQ(std::bit_cast<uint32_t>(a.neckLine.buffer[k]), std::bit_cast<uint32_t>(b.neckLine.buffer[k]))
          << c.name << ", neck slot " << k;
    }
    a.release();
    b.release();
  }
}

// The vibrato's read positions of a stretch are worked out ahead of the
// sample loop, several samples side by side (with AVX2 where the processor
// has it, with SSE2 otherwise): each form must give what single samples
// give, over tunings, depths, bow positions, rates and vibrato rates (fast
// ones wrap the oscillator's phase every few samples, a negative one runs it
// backwards), in vectors that end part way through a stretch.
TEST_F(BowedVoiceTest, VibratoSweepGivesWhatSingleSamplesGive) {
  struct Case {
    float rate, frequency, vibratoFrequency, depth, position;
  };
  const Case cases[] = {
      {44100.0f, 440.0f, 0.5f, 0.05f, 0.15f},   {44100.0f, 440.0f, 5.9f, 0.2f, 0.15f},
      {48000.0f, 110.0f, 7.0f, 0.4f, 0.3f},     {96000.0f, 1000.0f, 30.0f, 0.01f, 0.5f},
      {22050.0f, 2000.0f, 2000.0f, 0.3f, 0.9f}, {8000.0f, 20.0f, 3000.0f, 0.45f, 0.05f},
      {44100.0f, 3000.0f, -4.0f, 0.5f, 0.127f}, {44100.0f, 330.0f, 0.5f, 1e-7f, 0.15f},
  };
  std::vector<bool> forms{false};
  const bool avx2 = BowedVoice::sweepWide;
  if (avx2) forms.push_back(true);
  for (const bool wide : forms) {
    BowedVoice::sweepWide = wide;
    for (const Case& c : cases) {
      BowedVoice a{};
      BowedVoice b{};
      for (BowedVoice* v : {&a, &b}) {
        v->init(c.rate, c.frequency);
        v->setBowPosition(c.position);
        v->setBowSlope(0.5f);
        v->setVibratoFrequency(c.vibratoFrequency);
      }
      std::vector<float> vector(200);
      int at = 0;
      for (int part = 0; part < 60; ++part) {
        const int n = part % 3 == 0 ? 64 : part % 3 == 1 ? 37 : 200;
        a.process(BowedVoice::Controls{0.5f, c.depth}, vector.data(), n);
        for (int k = 0; k < n; ++k, ++at) {
          ASSERT_EQ(std::bit_cast<uint32_t>(vector[k]), std::bit_cast<uint32_t>(b.tick(0.5f, c.depth)))
              << (wide ? "AVX2" : "SSE2") << ", " << c.rate << " Hz rate, " << c.frequency << " Hz, vibrato "
              << c.vibratoFrequency << ", sample " << at;
        }
      }
      EXPECT_EQ(a.neckLine.readIndex, b.neckLine.readIndex);
      EXPECT_EQ(std::bit_cast<uint32_t>(a.neckLine.fraction), std::bit_cast<uint32_t>(b.neckLine.fraction));
      EXPECT_EQ(std::bit_cast<uint32_t>(a.vibrato.phase), std::bit_cast<uint32_t>(b.vibrato.phase));
      a.release();
      b.release();
    }
  }
  BowedVoice::sweepWide = avx2;
}

TEST_F(BowedVoiceTest, LinesWithoutStorageStaySilent) {
  standin::failAllocation(1);
  standin::failAllocation(2);
  voice.init(44100.0f, 440.0f);
  voice.setBowPosition(0.15f);
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(voice.tick(0.5f, 0.05f), 0.0f);
}

}  // namespace
