// The stand-in host's driving API and its signal generators, on a two-inlet
// fixture object built into the test: what reaches the inlets, when signals
// start counting, and what "dsp" tells the object.
#include <gtest/gtest.h>
#include <math.h>

#include <cfloat>
#include <limits>
#include <utility>
#include <vector>

#include "host/SignalObjectFrame.h"
#include "standin/Driver.h"

namespace {

// Two inlets, one outlet; remembers the connection flags of the last "dsp"
// and passes inlet 0's control value on.
struct Echo {
  static constexpr int kInlets = 2;
  static constexpr int kOutlets = 1;

  SignalObjectHeader header;
  int16_t connected[kInlets];
  float sampleRate;
  float inverseSampleRate;
  float stored[kInlets];

  void construct() {}
  void storeNumber(int inlet, double value) { stored[inlet] = static_cast<float>(value); }
  float storedControl(int inlet) const { return stored[inlet]; }
  void perform(const float* v, float* const* outlets, int n) {
    for (int j = 0; j < n; ++j) outlets[0][j] = v[0];
  }
};

standin::Class* echoClass() {
  static standin::Class* cls = [] {
    SignalObjectFrame<Echo>::registerClass();
    return standin::lastRegisteredClass();
  }();
  return cls;
}

std::vector<float> samples(standin::Generator g, int count, double rate = 44100.0) {
  std::vector<float> out;
  for (int n = 0; n < count; ++n) out.push_back(g(n, rate));
  return out;
}

TEST(Generators, GiveTheirSamples) {
  const std::vector<float> sine = {0.5f, 2.5f, 0.5f, -1.5f, 0.5f};  // a quarter of the rate
  EXPECT_EQ(samples(standin::sineSignal(11025.0, 2.0, 0.5), 5), sine);
  EXPECT_EQ(samples(standin::constantSignal(0.1), 2), (std::vector<float>{0.1f, 0.1f}));
  EXPECT_EQ(samples(standin::constantSignal(1e39), 1)[0], INFINITY) << "beyond the float range";
  EXPECT_EQ(samples(standin::constantSignal(-1e300), 1)[0], -INFINITY);
  EXPECT_TRUE(isnan(samples(standin::constantSignal(std::numeric_limits<double>::quiet_NaN()), 1)[0]));
  // A signal rounds as a number does on its way to an inlet (a cast to
  // float), at the edges of the float range too: the largest float as
  // printed is that float, and only what rounds beyond it is infinite.
  const std::pair<double, float> edges[] = {
      {3.4028235e38, FLT_MAX},
      {-3.4028235e38, -FLT_MAX},
      {0x1.fffffefffffffp+127, FLT_MAX},
      {0x1.ffffffp+127, INFINITY},
      {-0x1.ffffffp+127, -INFINITY},
      {1e39, INFINITY},
      {1e-46, 0.0f},
      {1.5e-45, 0x1p-149f},
  };
  for (const auto& [v, expected] : edges) {
    EXPECT_EQ(samples(standin::constantSignal(v), 1)[0], expected) << v;
    if (std::isfinite(expected)) {
      EXPECT_EQ(static_cast<float>(v), expected) << "as a number: " << v;
    }
  }

  const auto fourSamples = [](double) -> int64_t { return 4; };
  EXPECT_EQ(samples(standin::rampSignal(0.0, 1.0, fourSamples), 6),
            (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f}));
  // The length follows the rate it is asked at: a millisecond here.
  const auto millisecond = [](double rate) { return static_cast<int64_t>(rate / 1000.0); };
  EXPECT_EQ(standin::rampSignal(0.0, 8.0, millisecond)(2, 8000.0), 2.0f);
  EXPECT_EQ(standin::rampSignal(0.0, 8.0, millisecond)(2, 4000.0), 4.0f);

  // The noise runs on from its seed, whatever n it is asked for.
  standin::Generator noise = standin::noiseSignal(0.5);
  EXPECT_EQ(noise(7, 44100.0), -0.2635445f);
  EXPECT_EQ(noise(7, 44100.0), -0.130729377f);
  EXPECT_EQ(noise(0, 44100.0), 0.00424200296f);
  const std::vector<float> many = samples(standin::noiseSignal(1.0, 99), 10000);
  for (float x : many) ASSERT_TRUE(x >= -1.0f && x < 1.0f) << x;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::resetAllocator();
    ASSERT_TRUE(driver.create(48000.0f));
  }
  void TearDown() override {
    driver.destroy();
    EXPECT_TRUE(standin::allocatorProblems().empty());
  }
  const Echo& echo() const { return *static_cast<const Echo*>(standin::instanceObject(driver.instance())); }
  std::vector<float> inlet(int i) const {
    const float* v = driver.inlet(i);
    return std::vector<float>(v, v + driver.vectorSize());
  }
  standin::Driver driver{echoClass()};
};

TEST_F(DriverTest, CreatesAtTheRateItIsGiven) {
  EXPECT_EQ(driver.inlets(), 2);
  EXPECT_EQ(driver.outlets(), 1);
  EXPECT_EQ(echo().sampleRate, 48000.0f);
  EXPECT_FALSE(driver.started());
}

TEST_F(DriverTest, SignalsCountFromTheFirstVectorAfterTheirConnection) {
  const auto count = [](int64_t n, double) { return static_cast<float>(n); };
  driver.connect(1, count);
  driver.dsp(48000.0, 4);
  EXPECT_EQ(echo().connected[0], 0);
  EXPECT_EQ(echo().connected[1], 1);
  driver.run(2);
  EXPECT_EQ(inlet(1), (std::vector<float>{4, 5, 6, 7}));
  // A new "dsp" lets the signal run on; a restarting one counts from 0.
  driver.dsp(48000.0, 2);
  driver.run();
  EXPECT_EQ(inlet(1), (std::vector<float>{8, 9}));
  driver.dsp(48000.0, 2, true);
  driver.run();
  EXPECT_EQ(inlet(1), (std::vector<float>{0, 1}));
  // Reconnecting starts again too.
  driver.connect(1, count);
  driver.run();
  EXPECT_EQ(inlet(1), (std::vector<float>{0, 1}));
}

TEST_F(DriverTest, AfterDisconnectingTheStoredNumberIsTheControl) {
  driver.connect(0, standin::constantSignal(3.0));
  driver.dsp(48000.0, 4);
  driver.sendFloat(0, 9.0);
  driver.run();
  EXPECT_EQ(driver.outlet(0)[3], 3.0f) << "the signal, not the number";
  driver.disconnect(0);
  EXPECT_FALSE(driver.connected(0));
  driver.dsp(48000.0, 4);
  EXPECT_EQ(echo().connected[0], 0);
  driver.run();
  EXPECT_EQ(driver.outlet(0)[0], 9.0f);
  // The sine follows the rate of the last "dsp".
  driver.connect(1, standin::sineSignal(12000.0));
  driver.dsp(48000.0, 4);
  driver.run();
  EXPECT_EQ(inlet(1)[1], 1.0f);
}

TEST_F(DriverTest, MessagesWithoutAHandlerAreRefused) {
  EXPECT_TRUE(driver.sendFloat(1, 2.0));
  EXPECT_TRUE(driver.sendInt(1, 2)) << "as a float";
  EXPECT_FALSE(driver.sendBang(0));
  EXPECT_FALSE(driver.sendList(0, "mic", {}));
  EXPECT_EQ(echo().stored[1], 2.0f);
}

}  // namespace
