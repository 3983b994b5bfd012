// dripple~ through the stand-in host: what a patch hears and sees.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dripple/DrippleObject.h"
#include "tests/support/TestHost.h"

namespace {

using testhost::TestHost;

constexpr float kRate = 44100.0f;
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Dripple {
  TestHost host{"dripple~", kRate};
  Dripple() { EXPECT_TRUE(host.create()); }
  DrippleObject& x() { return host.object<DrippleObject>(); }
  // Runs `vectors` vectors; returns {left, right}.
  std::vector<std::vector<float>> run(int vectors) { return host.run(vectors); }
};

float peak(const std::vector<float>& s) {
  float m = 0;
  for (float v : s) m = std::max(m, fabsf(v));
  return m;
}
bool allFinite(const std::vector<float>& s) {
  return std::all_of(s.begin(), s.end(), [](float v) { return std::isfinite(v); });
}

TEST(DrippleObject, ClassShape) {
  Dripple d;
  EXPECT_EQ(standin::inletCount(d.host.instance()), 4);
  EXPECT_EQ(standin::outletCount(d.host.instance()), 2);
  const standin::ClassInfo& info = standin::classInfo(standin::lastRegisteredClass());
  ASSERT_EQ(info.messages.size(), 3u);
  EXPECT_EQ(info.messages[0].name, "dsp");
  EXPECT_EQ(info.messages[1].name, "assist");
  EXPECT_EQ(info.messages[2].name, "seed");
  EXPECT_EQ(info.messages[2].types, std::vector<int16_t>({kArgList}));
  EXPECT_TRUE(info.hasFloat && info.hasInt && info.hasBang);
  EXPECT_EQ(info.creationTypes, std::vector<int16_t>({6}));
  EXPECT_TRUE(d.host.lines().empty());  // no greeting
  EXPECT_EQ(standin::assist(d.host.instance(), kAssistInlet, 0), "");
}

TEST(DrippleObject, CreationDefaults) {
  Dripple d;
  DrippleObject& x = d.x();
  EXPECT_EQ(x.dropDensity, 4);
  EXPECT_EQ(x.densityApplied, 4);
  EXPECT_EQ(x.baseFrequency, 500.0f);
  EXPECT_EQ(x.baseApplied, 500.0f);
  EXPECT_EQ(x.spacingInput, 0.9f);
  EXPECT_EQ(x.spreadApplied, 0.9f);
  EXPECT_EQ(x.spacing, 0.25f);
  EXPECT_EQ(x.spread, 0.25f);
  EXPECT_EQ(x.leftGain, 0.76f);
  EXPECT_EQ(x.rightGain, 0.76f);
  EXPECT_EQ(x.energy, 0.0f);
  EXPECT_EQ(x.random.state, 0u);
  EXPECT_EQ(x.sampleRate, kRate);
}

// Silence is exact: with drops held off (a constant 4 applied, then a stored
// 0 that the change rule never sees) the excitation draws still run but
// nothing reaches the outlets; once drops resume, they sound.
TEST(DrippleObject, ExactZerosWithoutDrops) {
  Dripple d;
  d.host.connect(0, [](long) { return 4.0f; });
  d.host.dsp(kRate, 64);
  d.host.sendInt(0, 0);
  auto out = d.run(700);
  for (const auto& outlet : out) {
    ASSERT_TRUE(std::all_of(outlet.begin(), outlet.end(), [](float v) { return v == 0.0f; }));
  }
  EXPECT_EQ(d.x().dropDensity, 0);
  d.host.sendInt(0, 1000);
  out = d.run(100);
  EXPECT_GT(peak(out[0]), 0.0f);
  EXPECT_GT(peak(out[1]), 0.0f);
}

// Drops counted one per sample (vector size 1): a drop leaves energy at
// exactly 0.95 after its tick, and only a drop does.
long countDrops(Dripple& d, long samples) {
  d.host.dsp(kRate, 1);
  long drops = 0;
  for (long i = 0; i < samples; ++i) {
    d.run(1);
    if (d.x().energy == 0.95f) ++drops;
  }
  return drops;
}

TEST(DrippleObject, DropRate) {
  struct Case {
    int density;
    long samples;
  };
  for (const Case c : {Case{4, 44100 * 20}, Case{1000, 44100 * 2}, Case{32767, 10000}}) {
    SCOPED_TRACE(c.density);
    Dripple d;
    d.host.sendInt(0, c.density);
    const long drops = countDrops(d, c.samples);
    const double p = std::min(1.0, (c.density + 1) / 32768.0);
    const double expected = p * static_cast<double>(c.samples);
    const double sd = sqrt(expected * (1.0 - p));
    EXPECT_NEAR(static_cast<double>(drops), expected, 5.0 * sd + 0.5);
  }
}

// Every sample is the tick's output times the gains of that tick; a drop's
// gains are p x 3.0519e-05 and 1 minus that, for an integer draw p.
TEST(DrippleObject, PanGainsPerDrop) {
  Dripple d;
  d.host.sendInt(0, 200);
  d.host.dsp(kRate, 1);
  int drops = 0;
  float lastLeft = -1;
  for (int i = 0; i < 44100; ++i) {
    auto out = d.run(1);
    const DrippleObject& x = d.x();
    if (x.leftGain == lastLeft) continue;
    lastLeft = x.leftGain;
    ++drops;
    const double p = x.leftGain / 3.0519e-05;
    const double draw = nearbyint(p);
    ASSERT_GE(draw, 0.0);
    ASSERT_LE(draw, 32767.0);
    EXPECT_NEAR(p, draw, 1e-3);
    EXPECT_EQ(x.leftGain, static_cast<float>(draw * 3.0519e-05));
    EXPECT_EQ(x.rightGain, static_cast<float>(1.0 - draw * 3.0519e-05));
    if (out[1][0] != 0.0f) {
      EXPECT_NEAR(out[0][0] / out[1][0], x.leftGain / x.rightGain, 1e-5 * fabs(x.leftGain / x.rightGain));
    }
  }
  EXPECT_GT(drops, 100);
}

TEST(DrippleObject, ShapeInletsChangeRule) {
  struct Case {
    int inlet;
    float sent;
    float expected;
  };
  const Case cases[] = {{2, 0.9f, 0.25f}, {3, 0.9f, 0.25f}, {2, 0.5f, 0.5f}, {3, 0.1f, 0.1f}, {2, kNaN, 0.25f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inlet << " " << c.sent);
    Dripple d;
    d.host.sendFloat(c.inlet, c.sent);
    d.host.dsp(kRate, 64);
    d.run(1);
    const DrippleObject& x = d.x();
    EXPECT_EQ(c.inlet == 2 ? x.spacing : x.spread, c.expected);
    EXPECT_EQ(c.inlet == 2 ? x.spacingInput : x.spreadInput, isnan(c.sent) ? 0.9f : c.sent);
  }
}

TEST(DrippleObject, DensityChangeRule) {
  struct Case {
    double sent;
    int32_t stored;    // right after the number arrives
    int32_t density;   // after the next vector
    float amplitude0;  // 30 ln(v) / v, right after the rule fired
    bool fires;
  };
  const Case cases[] = {
      {0, 0, 1, 0.0f, true},
      {-7.5, -7, 1, 0.0f, true},
      {1, 1, 1, 0.0f, true},
      {2, 2, 2, 10.3972077f, true},
      {10, 10, 10, 6.90775528f, true},
      {4, 4, 4, 0.0f, false},  // equal to the applied 4
      {1e30, INT32_MAX, INT32_MAX, 0.0f, true},
      {-1e30, INT32_MIN, 1, 0.0f, true},
      {INFINITY, INT32_MAX, INT32_MAX, 0.0f, true},
      {-INFINITY, INT32_MIN, 1, 0.0f, true},
      {NAN, 4, 4, 0.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    Dripple d;
    d.host.dsp(kRate, 0);  // an empty vector applies the rules and ticks nothing
    d.host.sendFloat(0, c.sent);
    EXPECT_EQ(d.x().dropDensity, c.stored);
    d.run(1);
    const DrippleObject& x = d.x();
    EXPECT_EQ(x.dropDensity, c.density);
    EXPECT_EQ(x.densityApplied, c.density);
    if (c.sent == 1e30) {
      EXPECT_EQ(x.amplitude[0], static_cast<float>(30.0 * log(2147483648.0) / 2147483648.0));
    } else {
      EXPECT_NEAR(x.amplitude[0], c.amplitude0, 1e-5f);
    }
    EXPECT_TRUE(std::isfinite(x.amplitude[0]));
  }
}

// A fractional density never equals the applied integer, so its rule fires
// every vector and re-arms amplitude[0]; an integer one fires once.
TEST(DrippleObject, FractionalDensitySignalRefiresEveryVector) {
  for (const float level : {4.5f, 4.0f}) {
    SCOPED_TRACE(level);
    Dripple d;
    d.host.connect(0, [level](long) { return level; });
    d.host.dsp(kRate, 64);
    d.run(1);
    EXPECT_EQ(d.x().dropDensity, 4);
    d.x().amplitude[0] = 0.0f;
    d.run(1);
    if (level == 4.5f) {
      EXPECT_NEAR(d.x().amplitude[0], 10.0271826 * pow(0.9985, 64), 1e-4);
      EXPECT_EQ(d.x().densityApplied, 4);
    } else {
      EXPECT_EQ(d.x().amplitude[0], 0.0f);
    }
  }
}

TEST(DrippleObject, NumbersAtInletsZeroAndOneActAtOnce) {
  Dripple d;
  d.host.connect(0, [](long) { return 4.0f; });
  d.host.connect(1, [](long) { return 500.0f; });
  d.host.dsp(kRate, 64);
  d.run(1);
  d.host.sendFloat(1, 800.0);
  d.host.sendFloat(0, 9.9);
  EXPECT_EQ(d.x().baseFrequency, 800.0f);
  EXPECT_EQ(d.x().dropDensity, 9);
  d.run(1);  // the signals still equal the applied values: nothing fires
  EXPECT_EQ(d.x().baseFrequency, 800.0f);
  EXPECT_EQ(d.x().dropDensity, 9);
  d.host.sendFloat(1, NAN);
  EXPECT_EQ(d.x().baseFrequency, 800.0f);
}

TEST(DrippleObject, NaNSignalsChangeNothing) {
  Dripple d;
  d.host.sendFloat(2, 0.4);
  d.host.sendFloat(3, 0.3);
  d.host.dsp(kRate, 64);
  d.run(1);
  for (int i = 0; i < 4; ++i) d.host.connect(i, [](long) { return NAN; });
  d.host.dsp(kRate, 64);
  auto out = d.run(50);
  const DrippleObject& x = d.x();
  EXPECT_EQ(x.dropDensity, 4);
  EXPECT_EQ(x.baseFrequency, 500.0f);
  EXPECT_EQ(x.spacing, 0.4f);
  EXPECT_EQ(x.spread, 0.3f);
  EXPECT_TRUE(allFinite(out[0]) && allFinite(out[1]));
}

TEST(DrippleObject, ConnectedSignalLeavesItsValueStored) {
  Dripple d;
  d.host.connect(2, [](long) { return 0.6f; });
  d.host.dsp(kRate, 64);
  d.run(1);
  d.host.disconnect(2);
  d.host.dsp(kRate, 64);
  d.run(1);
  EXPECT_EQ(d.x().spacingInput, 0.6f);
  EXPECT_EQ(d.x().spacing, 0.6f);
}

TEST(DrippleObject, BangZeroesResonatorsAtOnce) {
  Dripple d;
  d.host.sendInt(0, 2000);
  d.host.dsp(kRate, 64);
  d.run(10);
  const DrippleObject& x = d.x();
  const float energy = x.energy, frequency = x.frequency[1], amplitude = x.amplitude[2], left = x.leftGain;
  d.host.sendBang(3);
  ASSERT_EQ(d.host.lines(), std::vector<std::string>{"dripple: zeroing delay lines"});
  for (const DropResonator& r : x.resonators) {
    EXPECT_EQ(r.state1, 0.0f);
    EXPECT_EQ(r.state2, 0.0f);
  }
  for (float h : x.history) EXPECT_EQ(h, 0.0f);
  EXPECT_EQ(x.energy, energy);
  EXPECT_EQ(x.frequency[1], frequency);
  EXPECT_EQ(x.amplitude[2], amplitude);
  EXPECT_EQ(x.leftGain, left);
}

TEST(DrippleObject, RendersAreReproducible) {
  auto render = [] {
    Dripple d;
    d.host.sendInt(0, 300);
    d.host.sendFloat(1, 700.0);
    d.host.dsp(kRate, 64);
    auto out = d.run(2000);
    EXPECT_GT(peak(out[0]), 0.0f);
    return out;
  };
  const auto first = render();
  const auto second = render();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(first[0] == second[0] && first[1] == second[1]);
}

// "seed N" restarts the random source at the next vector: equal seeds make
// equal rain, another seed other rain, and "seed 0" the rain of a fresh
// instance. Whatever the list holds, the last number names the seed.
TEST(DrippleObject, SeedChoosesTheRain) {
  auto render = [](std::vector<Atom> seed) {
    Dripple d;
    d.host.sendInt(0, 200);
    d.host.dsp(kRate, 64);
    d.run(10);
    if (!seed.empty()) d.host.sendList("seed", seed);
    return d.run(100);
  };
  const Atom seven{kAtomInt, {.integer = 7}};
  const Atom sevenFloat{kAtomFloat, {.number = 7.9f}};
  const Atom symbol{kAtomSymbol, {.symbol = 0}};
  const Atom zero{kAtomInt, {.integer = 0}};
  const auto unseeded = render({});
  const auto seeded = render({seven});
  EXPECT_NE(seeded, unseeded);
  EXPECT_EQ(render({sevenFloat, symbol}), seeded);
  EXPECT_EQ(render({zero, seven}), seeded);
  EXPECT_EQ(render({symbol}), unseeded);

  // A fresh instance reseeded with 0 before its first vector renders as if
  // it had never been reseeded.
  Dripple fresh, reseeded;
  for (Dripple* d : {&fresh, &reseeded}) d->host.sendInt(0, 200);
  reseeded.host.sendList("seed", {zero});
  for (Dripple* d : {&fresh, &reseeded}) d->host.dsp(kRate, 64);
  EXPECT_EQ(reseeded.run(50), fresh.run(50));
}

TEST(DrippleObject, SameOutputAtEveryVectorSize) {
  // With no control changes after creation, the vector size cannot matter
  // (a vector of one sample and longer ones take different paths).
  std::vector<std::vector<float>> reference;
  for (int vs : {1, 64, 4096}) {
    Dripple d;
    d.host.sendInt(0, 500);
    d.host.dsp(kRate, vs);
    auto out = d.run(8192 / vs);
    if (reference.empty()) {
      reference = out;
    } else {
      EXPECT_TRUE(out[0] == reference[0]) << vs;
      EXPECT_TRUE(out[1] == reference[1]) << vs;
    }
  }
}

// The mended faults.

TEST(DrippleObject, FractionalDensityForAMinuteStaysBounded) {
  Dripple d;
  d.host.connect(0, [](long) { return 1.5f; });
  d.host.dsp(kRate, 64);
  float loudest = 0;
  for (int second = 0; second < 60; ++second) {
    auto out = d.run(44100 / 64);
    loudest = std::max({loudest, peak(out[0]), peak(out[1])});
  }
  // Unmended, the glide runs away and the output reaches 1.7e38 within 2 s;
  // mended, resonator 0 rests at half the rate and peaks stay within a few
  // thousand (a drop sweeping up from a low pitch).
  EXPECT_LT(loudest, 1e5f);
  EXPECT_LE(d.x().frequency[0], 22050.0f * 1.0001f);
}

TEST(DrippleObject, ResonatorAtTheFloatLimitRecovers) {
  Dripple d;
  DrippleObject& x = d.x();
  x.dropDensity = x.densityApplied = 0;
  x.resonators[0].state1 = 3e38f;
  x.resonators[0].state2 = -3e38f;
  x.resonators[0].a1 = -1.997f;  // y = 1.997 x 3e38 + 0.997 x 3e38 overflows
  d.host.dsp(kRate, 64);
  auto out = d.run(1);
  EXPECT_TRUE(allFinite(out[0]) && allFinite(out[1]));
  EXPECT_EQ(x.resonators[0].state1, 0.0f);
  EXPECT_EQ(x.resonators[0].state2, 0.0f);
  EXPECT_EQ(out[0][63], 0.0f);
}

TEST(DrippleObject, OutletsNeverOverflow) {
  Dripple d;
  DrippleObject& x = d.x();
  x.dropDensity = x.densityApplied = 0;
  x.leftGain = 1.0000161f;
  x.rightGain = -0.0000161f;
  x.history[1] = FLT_MAX;  // becomes this tick's output
  d.host.dsp(kRate, 1);
  auto out = d.run(1);
  EXPECT_EQ(out[0][0], 0.0f);
  EXPECT_EQ(out[1][0], FLT_MAX * -0.0000161f);
}

// Every inlet, every bad value, as a number and as a signal, at several
// vector sizes: finite output throughout, and drops again once sane.
TEST(DrippleObject, BadInputSweep) {
  const float bad[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 1e-45f, -3.0f};
  const float sane[] = {1000.0f, 500.0f, 0.25f, 0.25f};
  for (int vs : {0, 1, 64, 4096}) {
    for (int inlet = 0; inlet < 4; ++inlet) {
      for (float value : bad) {
        for (bool asSignal : {false, true}) {
          SCOPED_TRACE(testing::Message() << "vs " << vs << " inlet " << inlet << " value " << value
                                          << (asSignal ? " signal" : " number"));
          Dripple d;
          d.host.sendInt(0, 1000);
          if (asSignal) {
            d.host.connect(inlet, [value](long) { return value; });
          } else {
            d.host.sendFloat(inlet, value);
          }
          d.host.dsp(kRate, vs);
          auto out = d.run(vs == 0 ? 100 : std::max(1, 8192 / vs));
          ASSERT_TRUE(allFinite(out[0]) && allFinite(out[1]));

          d.host.disconnect(inlet);
          for (int i = 0; i < 4; ++i) d.host.sendFloat(i, sane[i]);
          d.host.dsp(kRate, 64);
          // Extreme tunings can leave the states large; they die away with
          // the pole radius within a second.
          out = d.run(689);
          ASSERT_TRUE(allFinite(out[0]) && allFinite(out[1]));
          out = d.run(689);
          ASSERT_TRUE(allFinite(out[0]) && allFinite(out[1]));
          const float loud = peak(out[0]) + peak(out[1]);
          EXPECT_GT(loud, 0.01f);
          EXPECT_LT(loud, 1000.0f);
        }
      }
    }
  }
}

}  // namespace
