// The water-drop model on its own, driven by a scripted random source so
// that each formula is pinned by hand-derived values.
#include <gtest/gtest.h>
#include <math.h>

#include <cfloat>
#include <limits>
#include <vector>

#include "dripple/DropRandom.h"
#include "dripple/DropResonator.h"
#include "dripple/WaterDropVoice.h"

namespace {

// Hands out the scripted values in order; past the end it returns 32767,
// which never starts a drop at a density below 32767.
struct ScriptedRandom {
  std::vector<int32_t> values;
  size_t drawn = 0;
  int32_t next() { return drawn < values.size() ? values[drawn++] : (++drawn, 32767); }
};

struct Voice : WaterDropVoice<Voice> {
  DropResonator resonators[3];
  float energy;
  float amplitude[3];
  float energyDecay;
  float frequency[3];
  int32_t dropDensity;
  float baseFrequency;
  float spacing;
  float spread;
  float history[3];
  float leftGain;
  float rightGain;
  float sampleRate;
  ScriptedRandom random;
  uint32_t clearRequests;
  uint32_t clearsDone;

  explicit Voice(std::vector<int32_t> script = {})
      : resonators{},
        energy(0),
        amplitude{},
        energyDecay(0),
        frequency{},
        dropDensity(0),
        baseFrequency(500.0f),
        spacing(0),
        spread(0),
        history{},
        leftGain(0.76f),
        rightGain(0.76f),
        sampleRate(44100.0f),
        clearRequests(0),
        clearsDone(0) {
    init();
    random.values = std::move(script);
  }
};

constexpr int32_t kDropDraw = 0;        // randomIndex(32767) = 0: a drop at any density >= 1
constexpr int32_t kNoDropDraw = 32767;  // randomIndex(32767) = 32766
constexpr int32_t kZeroNoise = 16384;

TEST(WaterDropRandom, ClassicSequenceFromSeedZero) {
  DropRandom random;
  random.seed(0);
  const int32_t expected[] = {0, 21468, 9988, 22117, 3498, 16927, 16045, 19741};
  for (int32_t value : expected) EXPECT_EQ(random.next(), value);
}

TEST(WaterDropRandom, DerivedDraws) {
  struct Case {
    int32_t draw;
    int32_t index3;
    int32_t index32767;
    double noise;
  };
  const Case cases[] = {
      {0, 0, 0, -1.00000006144},        {10922, 0, 10921, -0.33337404392}, {10923, 1, 10922, -0.33331300876},
      {21845, 1, 21844, 0.33331300876}, {21846, 2, 21845, 0.33337404392},  {32767, 2, 32766, 0.99993902628},
  };
  for (const Case& c : cases) {
    Voice v({c.draw, c.draw, c.draw});
    EXPECT_EQ(v.randomIndex(3), c.index3) << c.draw;
    EXPECT_EQ(v.randomIndex(32767), c.index32767) << c.draw;
    EXPECT_NEAR(v.randomNoise(), c.noise, 1e-11) << c.draw;
  }
}

TEST(WaterDropVoice, InitTunesTheResonators) {
  Voice v;
  EXPECT_EQ(v.dropDensity, 4);
  EXPECT_EQ(v.energyDecay, 0.95f);
  EXPECT_EQ(v.spacing, 0.25f);
  EXPECT_EQ(v.spread, 0.25f);
  const float hz[] = {600.0f, 1200.0f, 1800.0f};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(v.frequency[k], hz[k]);
    EXPECT_EQ(v.resonators[k].a2, 0.99700224f);
    EXPECT_EQ(v.resonators[k].a1, static_cast<float>(-1.997 * cos(6.283185307 * hz[k] / 44100.0)));
  }
}

// One drop on each resonator with F = 1000, spacing 0.3, spread 0.5 and a
// frequency draw of u = +0.5: multipliers 0.95, 1.25 and 2.1.
TEST(WaterDropVoice, DropRetunesOneResonator) {
  struct Case {
    int32_t choiceDraw;
    int k;
    double tunedHz;
  };
  const Case cases[] = {{0, 0, 950.0}, {16384, 1, 1250.0}, {32767, 2, 2100.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    Voice v({kDropDraw, 20000, c.choiceDraw, 24576, 8192, kZeroNoise});
    v.baseFrequency = 1000.0f;
    v.spacing = 0.3f;
    v.spread = 0.5f;
    EXPECT_EQ(v.tick(), 0.0f);  // no excitation yet: the burst's noise draw was 0
    EXPECT_EQ(v.random.drawn, 6u);
    EXPECT_EQ(v.energy, 0.95f);
    EXPECT_EQ(v.leftGain, 0.61038f);
    EXPECT_EQ(v.rightGain, 0.38962f);
    // |u| of the amplitude draw rounds to 0.50000006, then decays once.
    EXPECT_EQ(v.amplitude[c.k], 0.49925005f);
    // Retuned, then glided once; a1 from the unrounded glided frequency.
    const double glided = c.tunedHz * 1.0001;
    EXPECT_EQ(v.frequency[c.k], static_cast<float>(glided));
    EXPECT_EQ(v.resonators[c.k].a1, static_cast<float>(cos(glided * 6.283185307 / 44100.0) * -1.997));
    const float hz[] = {600.0f, 1200.0f, 1800.0f};
    for (int other = 0; other < 3; ++other) {
      if (other == c.k) continue;
      EXPECT_EQ(v.frequency[other], hz[other]);
      EXPECT_EQ(v.amplitude[other], 0.0f);
    }
  }
}

TEST(WaterDropVoice, DropTestIsSignedAgainstDensity) {
  struct Case {
    int32_t density;
    int32_t draw;
    bool drop;
  };
  const Case cases[] = {{4, 4, true},  {4, 5, false},  {1, 1, true},        {1, 2, false},
                        {0, 0, false}, {-3, 0, false}, {32767, 32767, true}};
  for (const Case& c : cases) {
    Voice v({c.draw, 0, 0, kZeroNoise, kZeroNoise, kZeroNoise});
    v.dropDensity = c.density;
    v.tick();
    EXPECT_EQ(v.random.drawn, c.drop ? 6u : 2u) << c.density << " " << c.draw;
    EXPECT_EQ(v.energy, c.drop ? 0.95f : 0.0f);
  }
}

TEST(WaterDropVoice, GlidesOnlyAboveThreshold) {
  // 0.0010016 x 0.9985 = 0.00100010 glides; 0.0010014 x 0.9985 = 0.00099990 does not.
  struct Case {
    float amplitude;
    bool glides;
  };
  for (const Case c : {Case{0.0010016f, true}, Case{0.0010014f, false}}) {
    Voice v({kNoDropDraw, kZeroNoise});
    v.amplitude[1] = c.amplitude;
    const float a1Before = v.resonators[1].a1;
    v.tick();
    EXPECT_EQ(v.amplitude[1], static_cast<float>(c.amplitude * 0.9985));
    EXPECT_EQ(v.frequency[1], c.glides ? static_cast<float>(1200.0 * 1.0001) : 1200.0f);
    if (c.glides) {
      EXPECT_EQ(v.resonators[1].a1, static_cast<float>(cos(1200.0 * 1.0001 * 6.283185307 / 44100.0) * -1.997));
    } else {
      EXPECT_EQ(v.resonators[1].a1, a1Before);
    }
  }
}

TEST(WaterDropVoice, GlideStopsAtHalfTheSampleRate) {
  Voice v;
  v.frequency[0] = 22049.0f;
  for (int i = 0; i < 100; ++i) {
    v.amplitude[0] = 10.0f;  // kept ringing, as a fractional density does
    v.tick();
  }
  const float stopped = v.frequency[0];
  EXPECT_GE(stopped, 22050.0f);
  EXPECT_LT(stopped, 22050.0f * 1.0001f);
  EXPECT_EQ(v.resonators[0].a1, static_cast<float>(cos(stopped * 6.283185307 / 44100.0) * -1.997));
}

// Resonator 1 takes the excitation rounded to 32 bits, resonator 0 the
// unrounded one; with this draw the two round differently. Both sit at
// 600 Hz, so their glided a1 is the same (-1.9897062).
TEST(WaterDropVoice, ExcitationRoundingPerResonator) {
  Voice v({kNoDropDraw, 16566});
  v.energy = 1.0f;
  for (int k : {0, 1}) {
    v.frequency[k] = 600.0f;
    v.amplitude[k] = static_cast<float>(3.0 / 0.9985);  // exactly 3 after this tick's decay
    v.resonators[k].a2 = 0.0f;
    v.resonators[k].state1 = 0.1f;
  }
  v.tick();
  ASSERT_EQ(v.amplitude[0], 3.0f);
  ASSERT_EQ(v.resonators[0].a1, -1.9897061586380005f);
  EXPECT_EQ(v.resonators[0].state1, 0.230629563331604f);
  EXPECT_EQ(v.resonators[1].state1, 0.2306295484304428f);
  EXPECT_EQ(v.energy, 0.95f);
}

// A resonator with a1 = -1, a2 = 0 holds its state, so the summed signal is
// constant: the output is w(n-2) - w(n) with w = 4 s.
TEST(WaterDropVoice, OutputIsTwoTickDifference) {
  Voice v;
  const float held[] = {0.5f, 0.25f, 0.125f};
  for (int k = 0; k < 3; ++k) {
    v.resonators[k].a1 = -1.0f;
    v.resonators[k].a2 = 0.0f;
    v.resonators[k].state1 = held[k];
  }
  v.dropDensity = 0;
  const float expected[] = {-3.5f, -3.5f, 0.0f, 0.0f};
  for (float e : expected) EXPECT_EQ(v.tick(), e);
  EXPECT_EQ(v.history[0], 3.5f);
  EXPECT_EQ(v.history[2], 3.5f);
}

TEST(WaterDropVoice, SilentUntilFirstDrop) {
  std::vector<int32_t> script;
  for (int i = 0; i < 500; ++i) script.insert(script.end(), {kNoDropDraw, i * 61 % 32768});
  script.insert(script.end(), {kDropDraw, 100, 0, 20000, 0, 0});
  Voice v(script);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(v.tick(), 0.0f) << i;
  EXPECT_NE(v.tick(), 0.0f);
}

TEST(WaterDropVoice, ClearZeroesStatesAndHistoryOnly) {
  Voice v({kDropDraw, 100, 0, 20000, 0, 0});
  v.tick();
  v.tick();
  const float energy = v.energy, amplitude = v.amplitude[0], frequency = v.frequency[0], a1 = v.resonators[0].a1;
  v.clear();
  for (const DropResonator& r : v.resonators) {
    EXPECT_EQ(r.state1, 0.0f);
    EXPECT_EQ(r.state2, 0.0f);
  }
  for (float h : v.history) EXPECT_EQ(h, 0.0f);
  EXPECT_EQ(v.energy, energy);
  EXPECT_EQ(v.amplitude[0], amplitude);
  EXPECT_EQ(v.frequency[0], frequency);
  EXPECT_EQ(v.resonators[0].a1, a1);
}

// A bang handled on another thread while a tick runs: the tick writes back
// states it read before the zeroing. The next tick must start from cleared
// states all the same, and a voice that was never disturbed sees no change.
TEST(WaterDropVoice, ClearSurvivesATickThatWritesOldStatesBack) {
  const std::vector<int32_t> script = {kDropDraw, 100, 0, 20000, 0, 0};
  Voice calm(script), raced(script);
  for (Voice* v : {&calm, &raced}) {
    v->tick();
    v->tick();
    v->clear();
  }
  raced.resonators[0].state1 = 0.5f;  // what the racing tick wrote back
  raced.resonators[0].state2 = -0.25f;
  raced.history[0] = 0.125f;
  EXPECT_EQ(raced.tick(), calm.tick());
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(raced.resonators[k].state1, calm.resonators[k].state1) << k;
    EXPECT_EQ(raced.resonators[k].state2, calm.resonators[k].state2) << k;
    EXPECT_EQ(raced.history[k], calm.history[k]) << k;
  }
}

// The largest input held at tuning 0, where the impulse response stays
// positive for as long as it matters, is the worst a fixed tuning can do: the output settles just
// under kFixedTuningBound (within 2 %: the rounding adds nearly all it may),
// and never near the pumped limit.
TEST(DropResonator, FixedTuningStaysWithinItsBound) {
  DropResonator r{};
  r.init(0.0);
  float peak = 0.0f;
  for (int n = 0; n < 40000; ++n) peak = fmaxf(peak, fabsf(r.tick(DropResonator::kLargestInput)));
  EXPECT_LE(peak, DropResonator::kFixedTuningBound);
  EXPECT_GT(peak, 0.98 * DropResonator::kFixedTuningBound);
}

TEST(DropResonator, RecursionAndFlush) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float limit = DropResonator::kPumpedLimit;
  const float beyond = nextafterf(limit, inf);
  const float pumped = static_cast<float>(1.997 * static_cast<double>(limit));  // y from the pumped state
  struct Case {
    const char* what;
    double input;
    float a1, a2, state1, state2;
    float y, newState1, newState2;
  };
  const Case cases[] = {
      {"y = x - a1 y1 - a2 y2", 0.25, -1.5f, 0.5f, 2.0f, 1.0f, 2.75f, 2.75f, 2.0f},
      {"subnormal result becomes 0", 1e-40, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f, 2.0f},
      {"overflow clears both states", 0.0, -1.997f, -0.997f, 3e38f, 3e38f, 0.0f, 0.0f, 0.0f},
      {"infinite input clears both states", inf, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f},
      {"NaN coefficient clears both states", 0.5, nan, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f},
      {"a result at the pumped limit is kept", limit, 0.0f, 0.0f, 1.0f, 2.0f, limit, limit, 1.0f},
      // Beyond the limit both states are scaled by limit / |y|: the
      // resonator rings on at the limit, with no jump to silence.
      {"a result beyond the pumped limit is held at it", beyond, 0.0f, 0.0f, 1.0f, 2.0f, limit, limit,
       static_cast<float>(1.0 * (static_cast<double>(limit) / beyond))},
      {"a pumped state is held at the limit", 0.0, -1.997f, 0.99700224f, limit, 0.0f, limit, limit,
       static_cast<float>(static_cast<double>(limit) * (static_cast<double>(limit) / pumped))},
      {"and so is a negative one", 0.0, -1.997f, 0.99700224f, -limit, 0.0f, -limit, -limit,
       static_cast<float>(-static_cast<double>(limit) * (static_cast<double>(limit) / pumped))},
  };
  for (const Case& c : cases) {
    DropResonator r{c.state1, c.state2, c.a1, c.a2};
    EXPECT_EQ(r.tick(c.input), c.y) << c.what;
    EXPECT_EQ(r.state1, c.newState1) << c.what;
    EXPECT_EQ(r.state2, c.newState2) << c.what;
  }
}

}  // namespace
