// The two-string voice on a bare instance record: tuning, gains, the pluck
// countdown, a pinned render against a plain re-computation, and recovery
// from non-finite inputs.
#include <math.h>

#include <limits>
#include <vector>

#include "tests/support/ElementFixture.h"
#include "mandolin/MandolinObject.h"

namespace {

using Voice = MandolinVoice<MandolinObject>;

class MandolinVoiceTest : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    build(44100.0f);
  }
  void TearDown() override {
    o.release();
    ElementTest::TearDown();
  }
  void build(float rate) {
    o = MandolinObject{};
    o.sampleRate = rate;
    o.inverseSampleRate = 1.0f / rate;
    o.construct();
  }
  // One PerformRoutine body with the given control values.
  std::vector<float> perform(const float (&v)[6], int n) {
    std::vector<float> out(static_cast<size_t>(n));
    float* outlets[1] = {out.data()};
    o.perform(v, outlets, n);
    return out;
  }
  static int distance(const DlineA& line) { return (line.writeIndex - line.readIndex + line.length) % line.length; }
  static double delayOf(const DlineA& line) { return distance(line) + line.fraction; }
  MandolinObject o{};
};

TEST_F(MandolinVoiceTest, CreationTunesTo440) {
  EXPECT_EQ(lines, std::vector<std::string>{"if you believe the mandolin is linear, i've got another one for ya..."});
  EXPECT_EQ(o.frequency, 440.0f);
  EXPECT_EQ(o.loopLength, static_cast<float>(44100.0 / 440.0));
  EXPECT_NEAR(delayOf(o.string1), 44100.0 / 440.0 / 0.995f - 0.5, 1e-9);
  EXPECT_NEAR(delayOf(o.string2), 0.995f * static_cast<double>(o.loopLength) - 0.5, 1e-9);
  EXPECT_EQ(o.loopGain, static_cast<float>(440.0f * 0.000005 + 0.995f));
  EXPECT_EQ(o.comb.fraction, 0.0f) << "the comb has no delay before the first pluck";
  EXPECT_EQ(o.pluckAmplitude, 0.3f);
  EXPECT_EQ(o.pluckPosition, 0.4f);
  EXPECT_EQ(o.detune, 0.995f);
}

TEST_F(MandolinVoiceTest, FrequencyFloorAndPluckCountdown) {
  Voice::setFrequency(o, 10.0f);
  EXPECT_EQ(o.frequency, 20.0f);
  EXPECT_EQ(o.loopLength, 2205.0f);
  EXPECT_EQ(distance(o.string1) + o.string1.fraction, 2048.0) << "longer than the line: its longest delay";
  Voice::pluck(o, 0.3f, 0.4f);
  EXPECT_EQ(o.pluckCountdown, 2205);
  const int combDistance = (o.comb.writeIndex - o.comb.readIndex + 2048) % 2048;
  EXPECT_NEAR(combDistance - o.comb.fraction, 2205.0 * 0.4f * 0.5, 1e-3);

  Voice::setFrequency(o, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(o.frequency, 20.0f);
  Voice::setFrequency(o, 440.0f);
  Voice::pluck(o, 0.3f, 1.0f);
  EXPECT_EQ(o.pluckCountdown, 100);
  EXPECT_EQ(o.comb.readIndex, 2048 - 51);
  EXPECT_NEAR(o.comb.fraction, 51.0 - 100.22727 * 0.5, 1e-4);
}

TEST_F(MandolinVoiceTest, DampingGivesTheLoopGain) {
  const struct {
    float damping;
    float gain;
  } cases[] = {
      {0.999f, 0.99999f},  // 1.0012 is capped
      {0.99f, static_cast<float>(440.0f * 0.000005 + 0.99f)},
      {0.0f, static_cast<float>(440.0f * 0.000005)},
      {0.997795f, static_cast<float>(440.0f * 0.000005 + 0.997795f)},  // just under 1: not capped
  };
  for (const auto& c : cases) {
    Voice::setDamping(o, c.damping);
    EXPECT_EQ(o.loopGain, c.gain) << c.damping;
    EXPECT_EQ(o.dampingBase, c.damping);
  }
  EXPECT_NEAR(o.loopGain, 0.99999, 1e-5);
}

TEST_F(MandolinVoiceTest, DetuneSpreadsTheStrings) {
  Voice::setDetune(o, 1.0f);
  EXPECT_EQ(delayOf(o.string1), delayOf(o.string2));
  EXPECT_NEAR(delayOf(o.string1), o.loopLength - 0.5, 1e-9);
  const int before1 = o.string1.readIndex, before2 = o.string2.readIndex;
  Voice::setDetune(o, 0.0f);
  EXPECT_EQ(o.detune, 1.0f);
  EXPECT_EQ(o.string1.readIndex, before1);
  EXPECT_EQ(o.string2.readIndex, before2);
  // A zero stored straight into the shared field: retuning leaves both lines.
  o.detune = 0.0f;
  Voice::setFrequency(o, 220.0f);
  EXPECT_EQ(o.string1.readIndex, before1);
  EXPECT_EQ(o.loopLength, static_cast<float>(44100.0 / 220.0));
  // Negative: both strings take the shortest delay.
  Voice::setDetune(o, -1.0f);
  EXPECT_EQ(distance(o.string1), 0);
  EXPECT_EQ(distance(o.string2), 0);
}

// A plain re-computation of the first samples after a pluck at 440 Hz,
// damping 0.99, rate 1, table 0, position 0.4, amplitude 0.3: histories of
// inputs instead of circular buffers, delays from the tuning formulas.
std::vector<float> referenceRender(int count) {
  const double rate = 44100.0;
  const float loopLength = static_cast<float>(rate / 440.0f);
  const float detune = 0.995f;
  // String tuning as the string line lays it out from write position 0.
  auto tuning = [](double delay, int& distance, double& coefficient) {
    double p = 0.0 - delay + 1.0;
    if (p < 0.0) p += 2048;
    const int i = static_cast<int>(p);
    double fraction = i + 1.0 - p;
    distance = (2048 - i) % 2048;
    if (fraction < 0.1) fraction += 1.0, distance -= 1;
    coefficient = (1.0 - fraction) / (1.0 + fraction);
  };
  int d1, d2;
  double c1, c2;
  tuning(rate / 440.0f / detune - 0.5, d1, c1);
  tuning(detune * static_cast<double>(loopLength) - 0.5, d2, c2);
  // The comb from its write position 0: weights on ceil(c) - 1 and ceil(c)
  // samples ago.
  const float combDelay = static_cast<float>(loopLength * static_cast<double>(0.4f) * 0.5);
  const int combWhole = static_cast<int>(ceil(combDelay));
  const float newerWeight = static_cast<float>(combWhole - static_cast<double>(combDelay));
  const float olderWeight = static_cast<float>(1.0 - (combWhole - static_cast<double>(combDelay)));
  // Table 0 normalised by its largest magnitude.
  const float* table = kExcitationTables;
  double largest = 0.0;
  for (int i = 0; i < 720; ++i) largest = fmax(largest, fabs(static_cast<double>(table[i])));
  const float gain = static_cast<float>(440.0f * 0.000005 + 0.99f);

  std::vector<float> comb, in1, in2, out;
  double last1 = 0, last2 = 0, tap1 = 0, tap2 = 0;
  float prevScaled1 = 0, prevScaled2 = 0;
  auto ago = [](const std::vector<float>& h, int k) { return k < static_cast<int>(h.size()) ? h[h.size() - 1 - k] : 0.0f; };
  for (int n = 0; n < count; ++n) {
    const float sample = static_cast<float>(table[n < 720 ? n : 719] * (1.0 / largest));
    const float x = static_cast<float>(0.3f * static_cast<double>(sample));
    comb.push_back(x);
    const float older = static_cast<float>(ago(comb, combWhole) * static_cast<double>(olderWeight));
    const float combOut = static_cast<float>(ago(comb, combWhole - 1) * static_cast<double>(newerWeight) + older);
    const float y = static_cast<float>(static_cast<double>(x) - combOut);
    const double factor = n <= 100 ? 0.7 : gain;
    auto string = [&](double& last, double& tap, float& prevScaled, std::vector<float>& history, int d, double c) {
      const float v = static_cast<float>(last * factor + y);
      const double scaled = v * 0.5;
      const float filtered = static_cast<float>(prevScaled + scaled);
      prevScaled = static_cast<float>(scaled);
      history.push_back(filtered);
      const double t = ago(history, d);
      last = (t * c - c * last) + tap;
      tap = t;
      return last;
    };
    const float s1 = static_cast<float>(string(last1, tap1, prevScaled1, in1, d1, c1));
    const double s2 = string(last2, tap2, prevScaled2, in2, d2, c2);
    out.push_back(static_cast<float>(s2 + s1));
  }
  return out;
}

TEST_F(MandolinVoiceTest, PluckAt440MatchesAPlainRecomputation) {
  const float v[6] = {0.3f, 0.4f, 0.99f, 0.995f, 1.0f, 440.0f};
  o.pluckRequested = 1;
  std::vector<float> got;
  for (int vector = 0; vector < 8; ++vector) {
    const auto out = perform(v, 64);
    got.insert(got.end(), out.begin(), out.end());
  }
  const auto want = referenceRender(512);
  int nonZero = 0;
  for (size_t n = 0; n < want.size(); ++n) {
    ASSERT_EQ(got[n], want[n]) << "sample " << n;
    nonZero += want[n] != 0.0f;
  }
  EXPECT_GT(nonZero, 300);
  // Nothing reaches the output before the shorter string's period.
  EXPECT_EQ(got[98], 0.0f);
  EXPECT_NE(got[101], 0.0f);
}

TEST_F(MandolinVoiceTest, NonFiniteInputsDoNotSilenceTheStringsForGood) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float sane[6] = {0.5f, 0.4f, 0.99f, 0.995f, 1.0f, 440.0f};
  const float broken[][6] = {
      {nan, 0.4f, 0.99f, 0.995f, 1.0f, 440.0f},  {inf, 0.4f, 0.99f, 0.995f, 1.0f, 440.0f},
      {0.5f, 0.4f, nan, 0.995f, 1.0f, 440.0f},   {0.5f, 0.4f, -inf, 0.995f, 1.0f, 440.0f},
      {0.5f, 0.4f, 0.99f, inf, 1.0f, 440.0f},    {0.5f, nan, 0.99f, 0.995f, nan, inf},
      {3.0e38f, 0.4f, 2.0f, 0.995f, 1.0f, 440.0f},
  };
  for (const auto& b : broken) {
    o.pluckRequested = 1;
    for (int i = 0; i < 20; ++i) perform(b, 64);
    o.pluckRequested = 1;
    perform(sane, 64);  // the pluck settles the comb and player again
    for (int i = 0; i < 3; ++i) perform(sane, 64);
    double energy = 0.0;
    for (int i = 0; i < 8; ++i) {
      for (float s : perform(sane, 64)) {
        ASSERT_TRUE(isfinite(s));
        energy += double(s) * s;
      }
    }
    EXPECT_GT(energy, 1e-3) << "rings again after a pluck";
  }
}

TEST_F(MandolinVoiceTest, AbsurdSampleRatesStayDefined) {
  for (float rate : {3.0e38f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                     -44100.0f, 0.0f}) {
    o.release();
    build(rate);
    Voice::setFrequency(o, 20.0f);
    Voice::pluck(o, 0.3f, 0.4f);
    const float v[6] = {0.3f, 0.4f, 0.99f, 0.995f, 1.0f, 20.0f};
    for (float s : perform(v, 64)) ASSERT_FALSE(isnan(s)) << rate;
  }
}

}  // namespace
