// The two-string voice on a bare instance record: tuning, gains, the pluck
// countdown, when a pluck is first heard, and recovery from non-finite
// inputs.
#include <math.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <vector>

#include "mandolin/MandolinObject.h"
#include "tests/support/ElementFixture.h"

namespace {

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
  EXPECT_EQ(o.loopLength, 100.227272f);
  // The strings straddle the period, detuned by 0.995 each way; each loop
  // adds half a sample.
  EXPECT_NEAR(delayOf(o.string1), 100.230927, 1e-6);
  EXPECT_NEAR(delayOf(o.string2), 99.226136, 1e-6);
  EXPECT_EQ(o.loopGain, 0.9972f);
  EXPECT_EQ(o.comb.fraction, 0.0f) << "the comb has no delay before the first pluck";
  EXPECT_EQ(o.pluckAmplitude, 0.3f);
  EXPECT_EQ(o.pluckPosition, 0.4f);
  EXPECT_EQ(o.detune, 0.995f);
}

TEST_F(MandolinVoiceTest, FrequencyFloorAndPluckCountdown) {
  o.setFrequency(10.0f);
  EXPECT_EQ(o.frequency, 20.0f);
  EXPECT_EQ(o.loopLength, 2205.0f);
  EXPECT_EQ(distance(o.string1) + o.string1.fraction, 2048.0) << "longer than the line: its longest delay";
  o.pluck(0.3f, 0.4f);
  EXPECT_EQ(o.pluckCountdown, 2205);
  const int combDistance = (o.comb.writeIndex - o.comb.readIndex + 2048) % 2048;
  EXPECT_NEAR(combDistance - o.comb.fraction, 2205.0 * 0.4f * 0.5, 1e-3);

  o.setFrequency(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(o.frequency, 20.0f);
  o.setFrequency(440.0f);
  o.pluck(0.3f, 1.0f);
  EXPECT_EQ(o.pluckCountdown, 100);
  EXPECT_EQ(o.comb.readIndex, 2048 - 51);
  EXPECT_NEAR(o.comb.fraction, 51.0 - 100.22727 * 0.5, 1e-4);
}

TEST_F(MandolinVoiceTest, DampingGivesTheLoopGain) {
  const struct {
    float damping;
    float gain;
  } cases[] = {
      {0.999f, 0.99999f},                               // 1.0012 is capped
      {0.99f, 0.9922f},                                 // 440 Hz adds 0.0022
      {0.0f, 0.0022f},        {-1.1f, -0.99999f},       // -1.0978 is held within -1 as well
      {-5.0f, -0.99999f},     {-1.002f, -0.99979997f},  // -1.002 + 0.0022: within -1, not capped
      {0.997795f, 0.999995f},                           // just under 1: not capped
  };
  for (const auto& c : cases) {
    o.setDamping(c.damping);
    EXPECT_EQ(o.loopGain, c.gain) << c.damping;
    EXPECT_EQ(o.dampingBase, c.damping);
  }
  EXPECT_NEAR(o.loopGain, 0.99999, 1e-5);
}

TEST_F(MandolinVoiceTest, DetuneSpreadsTheStrings) {
  o.setDetune(1.0f);
  EXPECT_EQ(delayOf(o.string1), delayOf(o.string2));
  EXPECT_NEAR(delayOf(o.string1), o.loopLength - 0.5, 1e-9);
  const int before1 = o.string1.readIndex, before2 = o.string2.readIndex;
  o.setDetune(0.0f);
  EXPECT_EQ(o.detune, 1.0f);
  EXPECT_EQ(o.string1.readIndex, before1);
  EXPECT_EQ(o.string2.readIndex, before2);
  // A zero stored straight into the shared field: retuning leaves both lines.
  o.detune = 0.0f;
  o.setFrequency(220.0f);
  EXPECT_EQ(o.string1.readIndex, before1);
  EXPECT_EQ(o.loopLength, static_cast<float>(44100.0 / 220.0));
  // Negative: both strings take the shortest delay.
  o.setDetune(-1.0f);
  EXPECT_EQ(distance(o.string1), 0);
  EXPECT_EQ(distance(o.string2), 0);
}

// The samples themselves are compared with the reference model's
// (tests/reference, the mandolin-phrase score plays this pluck).
TEST_F(MandolinVoiceTest, PluckAt440SoundsAfterTheShorterStringsPeriod) {
  const float v[6] = {0.3f, 0.4f, 0.99f, 0.995f, 1.0f, 440.0f};
  o.pluckRequested = 1;
  std::vector<float> got;
  for (int vector = 0; vector < 8; ++vector) {
    const auto out = perform(v, 64);
    got.insert(got.end(), out.begin(), out.end());
  }
  int nonZero = 0;
  for (float s : got) nonZero += s != 0.0f;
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
      {nan, 0.4f, 0.99f, 0.995f, 1.0f, 440.0f},    {inf, 0.4f, 0.99f, 0.995f, 1.0f, 440.0f},
      {0.5f, 0.4f, nan, 0.995f, 1.0f, 440.0f},     {0.5f, 0.4f, -inf, 0.995f, 1.0f, 440.0f},
      {0.5f, 0.4f, 0.99f, inf, 1.0f, 440.0f},      {0.5f, nan, 0.99f, 0.995f, nan, inf},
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
  for (float rate :
       {3.0e38f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), -44100.0f, 0.0f}) {
    o.release();
    build(rate);
    o.setFrequency(20.0f);
    o.pluck(0.3f, 0.4f);
    const float v[6] = {0.3f, 0.4f, 0.99f, 0.995f, 1.0f, 20.0f};
    for (float s : perform(v, 64)) ASSERT_FALSE(isnan(s)) << rate;
  }
}

// The voice runs a vector of one or two samples sample by sample and longer
// ones in block passes; a phrase cut into vectors of any sizes must give the
// same samples as one long vector, with the table playing, at rest, and with
// loop gains that the non-finite guards have to catch.
TEST_F(MandolinVoiceTest, VectorsOfEverySizeGiveTheSameSamples) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float rate, damping;
  };
  const Case cases[] = {{"ringing", 1.0f, 0.99f},
                        {"interpolating table", 0.75f, 0.995f},
                        {"overflowing", 1.0f, 3.0f},
                        {"infinite gain", 1.0f, inf}};
  const std::vector<int> cuts[] = {{1}, {2}, {3}, {1, 2, 3, 4, 63, 64, 65, 1, 2}, {5, 1, 1, 7}};
  constexpr int kLength = 3000;
  for (const Case& c : cases) {
    const auto render = [&](const std::vector<int>& sizes) {
      o.release();
      build(44100.0f);
      o.setExcitationRate(c.rate);
      o.setDamping(c.damping);
      o.pluck(0.3f, 0.4f);
      std::vector<float> out(kLength);
      for (int j = 0, k = 0; j < kLength; ++k) {
        const int n = std::min(sizes[k % sizes.size()], kLength - j);
        o.process({0.3f}, out.data() + j, n);
        j += n;
      }
      return out;
    };
    const std::vector<float> whole = render({kLength});
    for (const auto& sizes : cuts) {
      const std::vector<float> cut = render(sizes);
      for (int j = 0; j < kLength; ++j) {
        ASSERT_EQ(std::bit_cast<uint32_t>(cut[j]), std::bit_cast<uint32_t>(whole[j]))
            << c.name << ", vectors from " << sizes.size() << " sizes, sample " << j;
      }
    }
  }
}

}  // namespace
