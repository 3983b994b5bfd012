// mandolin~ through the stand-in host: what a patch hears and sees.
#include <gtest/gtest.h>
#include <math.h>

#include <limits>
#include <vector>

#include "mandolin/MandolinObject.h"
#include "tests/support/Signals.h"
#include "tests/support/TestHost.h"

namespace {

using testhost::TestHost;

Atom intAtom(int32_t i) {
  Atom a{};
  a.type = kAtomInt;
  a.value.integer = i;
  return a;
}
Atom floatAtom(float f) {
  Atom a{};
  a.type = kAtomFloat;
  a.value.number = f;
  return a;
}

using signals::rms;
using signals::trackPitch;

class MandolinObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.create()); }
  // The object is destroyed before the allocator is asked for problems, so that the check also
  // covers what the object does on its way out.
  void TearDown() override {
    host.destroy();
    EXPECT_TRUE(host.allocatorProblems().empty());
  }
  MandolinObject& obj() { return host.object<MandolinObject>(); }
  TestHost host{"mandolin~"};
};

TEST_F(MandolinObjectTest, GreetsAndServesItsAssistanceTexts) {
  EXPECT_EQ(host.lines(),
            std::vector<std::string>{"if you believe the mandolin is linear, i've got another one for ya..."});
  EXPECT_EQ(standin::inletCount(host.instance()), 6);
  EXPECT_EQ(standin::outletCount(host.instance()), 1);
  // rfind with start position 0 can match only at the beginning, so this tests the prefix and
  // leaves the rest of the text free.
  EXPECT_EQ(standin::assist(host.instance(), kAssistInlet, 0).rfind("pluck amplitude", 0), 0u);
  EXPECT_EQ(standin::assist(host.instance(), kAssistInlet, 5), "string frequency in Hz (signal, float)");
  EXPECT_EQ(standin::assist(host.instance(), kAssistOutlet, 0), "audio out (signal)");
}

TEST_F(MandolinObjectTest, PluckAt440RingsNear440) {
  // Inlet 2 is the damping and inlet 4 the table rate. Both are set because the creation values
  // leave no ringing tone, as CreationValuesGiveNoRingingTone shows.
  host.sendFloat(2, 0.99);
  host.sendFloat(4, 1.0);
  host.sendBang();
  const auto out = host.render(44100 / 2);
  // The strings are tuned to 440 * 0.995 and 440 / 0.995 Hz; the feedback
  // of the previous output adds one sample to each loop, which lowers both
  // by about 1 %.
  const double f = trackPitch(out, 2000, 2000 + 8192 + 1201, 44100.0, 1200).hz;
  // The strings are tuned to 437.8 and 442.2 Hz; one per cent lower they ring near 433.4 and 437.8
  // Hz, and the bounds leave a little room around both.
  EXPECT_GT(f, 430.0);
  EXPECT_LT(f, 443.0);
  EXPECT_GT(rms(out, 4000, 8000), 1e-3) << "still ringing after 0.1 s";
}

TEST_F(MandolinObjectTest, TenHertzTunesToTwenty) {
  host.sendFloat(5, 10.0);
  host.sendFloat(2, 0.999);
  host.sendFloat(4, 1.0);
  host.sendFloat(3, 1.0);  // no beating between the strings
  host.sendBang();
  const auto out = host.render(44100);
  // The request for 10 Hz is raised to 20 before the loop length is formed, hence 44100 / 20 =
  // 2205 rather than 4410.
  EXPECT_EQ(obj().frequency, 20.0f);
  EXPECT_EQ(obj().loopLength, 2205.0f);
  // 2205 samples do not fit the 2048-slot strings: they ring at their
  // longest loop, 2048 + 1.5 samples.
  EXPECT_NEAR(trackPitch(out, 4410, 4410 + 16384 + 3001, 44100.0, 3000).hz, 44100.0 / 2049.5, 0.2);
}

TEST_F(MandolinObjectTest, CreationValuesGiveNoRingingTone) {
  host.sendBang();
  const auto out = host.render(8192);
  EXPECT_LT(rms(out, 2048, 8192), 1e-6);
}

// Each usable atom prints its number and sets the table in turn, so the last one wins. A float is
// truncated toward zero, and the remainder by 12 is made non-negative: -13 leaves -1, which
// becomes 11, and -2147483648 leaves -8, which becomes 4.
TEST_F(MandolinObjectTest, MicSelectsModuloTwelveAndPrintsEachNumber) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    std::vector<Atom> atoms;
    int32_t mic;
    std::vector<std::string> lines;
  } cases[] = {
      {{intAtom(13)}, 1, {"mando: setting mic: 13"}},
      {{floatAtom(2.7f)}, 2, {"mando: setting mic: 2"}},
      {{intAtom(5), intAtom(9)}, 9, {"mando: setting mic: 5", "mando: setting mic: 9"}},
      {{intAtom(-1)}, 11, {"mando: setting mic: -1"}},
      {{floatAtom(-13.5f)}, 11, {"mando: setting mic: -13"}},
      {{intAtom(INT32_MIN)}, 4, {"mando: setting mic: -2147483648"}},
      {{floatAtom(1.0e20f)}, 7, {"mando: setting mic: 2147483647"}},  // saturates first
      {{floatAtom(-1.0e20f)}, 4, {"mando: setting mic: -2147483648"}},
      {{floatAtom(nan), floatAtom(inf), floatAtom(-inf)}, 3, {}},
  };
  for (const auto& c : cases) {
    // Each case starts from table 3, so atoms that are ignored show up as an unchanged 3. The
    // lines are cleared afterwards because this message prints one too.
    host.sendList("mic", {intAtom(3)});
    host.clearLines();
    host.sendList("mic", c.atoms);
    EXPECT_EQ(obj().mic, c.mic);
    EXPECT_EQ(host.lines(), c.lines);
  }
  Atom symbol{};
  symbol.type = kAtomSymbol;
  symbol.value.symbol = standin::internSymbol("foo");
  host.clearLines();
  host.sendList("mic", {symbol});
  host.sendList("mic", {});
  // The 3 comes from the last case above, whose atoms were all ignored after the reset to 3. A
  // case appended there would change what is expected here.
  EXPECT_EQ(obj().mic, 3);
  EXPECT_TRUE(host.lines().empty());
}

TEST_F(MandolinObjectTest, FrequencyIsAppliedOnlyWhenItChanges) {
  host.render(64);
  host.sendFloat(5, 220.0);
  host.render(64);
  const float at44k = static_cast<float>(44100.0 / 220.0);
  EXPECT_EQ(obj().loopLength, at44k);
  // A new rate is picked up only by a retune, and 220 again is no change.
  host.dsp(48000.0f, 64);
  host.sendFloat(5, 220.0);
  host.run(2);
  // The frequency equals the one last applied, so nothing is recomputed and the length keeps its
  // 44.1 kHz value of about 200.45. At 48 kHz it would be about 218.18.
  EXPECT_EQ(obj().loopLength, at44k);
  host.sendFloat(5, 221.0);
  host.run(1);
  EXPECT_EQ(obj().loopLength, static_cast<float>(48000.0 / 221.0));
}

TEST_F(MandolinObjectTest, DetuneZeroIsStoredButIgnored) {
  host.render(64);
  // Both indices move on with every sample, so only their distance around the 2048 slots can be
  // compared. With write at 5 and read at 2040 it is (5 - 2040 + 2048) % 2048 = 13.
  const int32_t read1 = obj().string1.readIndex, write1 = obj().string1.writeIndex;
  host.sendFloat(3, 0.0);
  EXPECT_EQ(obj().detune, 0.0f) << "stored at once";
  host.run(1);
  // The vector records the zero as applied although the strings keep their old delays. The retune
  // below still runs with this zero, so it changes loopLength and leaves the fraction alone.
  EXPECT_EQ(obj().lastAppliedDetune, 0.0f);
  EXPECT_EQ((obj().string1.writeIndex - obj().string1.readIndex + 2048) % 2048, (write1 - read1 + 2048) % 2048);
  const double fraction1 = obj().string1.fraction;
  host.sendFloat(5, 300.0);
  host.run(1);
  EXPECT_EQ(obj().loopLength, static_cast<float>(44100.0 / 300.0));
  EXPECT_EQ(obj().string1.fraction, fraction1) << "strings keep their tuning";
}

TEST_F(MandolinObjectTest, PluckWritesSampledControlsBackToTheInlets) {
  host.connect(0, [](long) { return 0.75f; });
  host.connect(1, [](long) { return 0.25f; });
  // The bang only asks for a pluck. The next vector carries it out with the values then on the
  // connected signals, stores these as the amplitude and position, and clears the request so that
  // one bang plucks once.
  host.sendBang();
  host.render(64);
  EXPECT_EQ(obj().pluckAmplitude, 0.75f);
  EXPECT_EQ(obj().pluckPosition, 0.25f);
  EXPECT_EQ(obj().pluckRequested, 0);
}

TEST_F(MandolinObjectTest, WildControlsStayBoundedAndRecover) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (int inlet = 0; inlet < 6; ++inlet) {
    // The values arrive with no vector between them, and nothing resets an inlet afterwards. Each
    // later round therefore runs with the earlier inlets still wild, and in the last round all six
    // are.
    for (double value : {nan, inf, -inf, 1.0e30, -1.0e30, 1.0e300}) host.sendFloat(inlet, value);
    host.sendBang();
    host.render(640);
  }
  host.sendList("mic", {intAtom(4)});
  const double playable[6] = {0.5, 0.4, 0.99, 0.995, 1.0, 330.0};
  for (int inlet = 0; inlet < 6; ++inlet) host.sendFloat(inlet, playable[inlet]);
  host.sendBang();
  const auto out = host.render(8192);
  for (float s : out) ASSERT_TRUE(isfinite(s));
  // Silence would pass the finite check above, so the level shows that the voice really sounds
  // again.
  EXPECT_GT(rms(out, 1000, 8192), 1e-3);
}

TEST(MandolinAllocationTest, MissingBuffersAreReportedAndNeverTouched) {
  // Allocation order: string1, string2, comb, then players 0 .. 11.
  const struct {
    uint64_t failing;
    std::string line;
    bool sounds;  // with the default player 0 and a pluck
  } cases[] = {
      {1, "error: DlineA: out of memory", true}, {2, "error: DlineA: out of memory", true},
      {3, "error: DlineA: out of memory", true}, {4, "HeaderSnd: out of memory!", false},
      {15, "HeaderSnd: out of memory!", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "failing allocation " << c.failing);
    // The host is local, without the fixture, because the failure has to be armed before create(),
    // which the fixture's SetUp would already have called.
    TestHost host("mandolin~");
    standin::failAllocation(c.failing);
    ASSERT_TRUE(host.create());
    // One line reports the failed allocation and the other is the usual greeting, so creation goes
    // through despite the missing buffer.
    ASSERT_EQ(host.lines().size(), 2u);
    EXPECT_EQ(host.lines()[0], c.line);
    host.sendFloat(2, 0.99);
    host.sendFloat(4, 1.0);
    host.sendBang();
    const auto out = host.render(4096);
    if (c.sounds) {
      EXPECT_GT(rms(out, 0, 4096), 1e-3);
    } else {
      // Without its samples player 0 must give exact silence, not merely a low level. Choosing
      // table 1 and plucking again then shows that the strings themselves still work.
      EXPECT_EQ(rms(out, 0, 4096), 0.0);
      host.sendList("mic", {intAtom(1)});
      host.sendBang();
      EXPECT_GT(rms(host.render(4096), 0, 4096), 1e-3) << "the other players still play";
    }
    host.destroy();
    EXPECT_TRUE(host.allocatorProblems().empty());
  }
}

}  // namespace
