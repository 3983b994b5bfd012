// The bowed~ plug-in through the stand-in host: registration, defaults and
// the per-vector order, change detection, "dsp", what a listener hears, and
// allocation failure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "bowed/BowedObject.h"
#include "tests/support/DelayLines.h"
#include "tests/support/Signals.h"
#include "tests/support/TestHost.h"

namespace {

using testhost::TestHost;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using signals::Pitch;
using signals::rms;
using signals::trackPitch;

TEST(BowedObject, RegistersSixInletsAndOnlyItsMessages) {
  TestHost host("bowed~");
  ASSERT_TRUE(host.create());
  EXPECT_EQ(standin::inletCount(host.instance()), 6);
  EXPECT_EQ(standin::outletCount(host.instance()), 1);
  ASSERT_EQ(host.lines(), std::vector<std::string>{"scritch, scritch, SCRITCH..."});
  const standin::ClassInfo& info = standin::classInfo(standin::lastRegisteredClass());
  ASSERT_EQ(info.messages.size(), 2u);
  EXPECT_EQ(info.messages[0].name, "dsp");
  EXPECT_EQ(info.messages[1].name, "assist");
  EXPECT_TRUE(info.hasFloat);
  EXPECT_FALSE(info.hasInt);
  EXPECT_FALSE(info.hasBang);
  EXPECT_EQ(standin::assist(host.instance(), 1, 0), "");
  host.sendFloat(9, 1.0);  // no such inlet: nothing changes
  host.sendFloat(-1, 1.0);
  const BowedObject& x = host.object<BowedObject>();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(x.storedValue[i], BowedObject::kDefaults[i]);
  host.destroy();
  EXPECT_TRUE(host.allocatorProblems().empty());
}

// The object's output equals a voice driven in the documented order:
// frequency on change, slope, vibrato rate, position on change, then ticks
// with the vector's velocity and depth. Controls change between vectors.
TEST(BowedObject, MatchesTheVoiceAtEveryVectorSize) {
  for (int vectorSize : {1, 64, 100}) {
    TestHost host("bowed~");
    ASSERT_TRUE(host.create());
    host.dsp(44100.0f, vectorSize);
    BowedVoice voice{};
    voice.init(44100.0f, 440.0f);
    float controls[6] = {0.5f, 0.15f, 0.5f, 0.5f, 0.05f, 440.0f};
    float lastFrequency = 440.0f;
    struct Change {
      int vector, inlet;
      float value;
    };
    const Change changes[] = {{20, 5, 330.0f}, {20, 1, 0.2f}, {40, 0, 0.8f},   {60, 3, 6.0f},
                              {60, 4, 0.0f},   {80, 2, 0.3f}, {90, 5, 330.0f}, {100, 1, 0.1f}};
    for (int vector = 0; vector < 120; ++vector) {
      for (const Change& c : changes) {
        if (c.vector != vector) continue;
        host.sendFloat(c.inlet, c.value);
        controls[c.inlet] = c.value;
      }
      const std::vector<float> out = host.run(1)[0];
      if (controls[5] != lastFrequency) {
        voice.setFrequency(controls[5]);
        lastFrequency = controls[5];
      }
      voice.setBowSlope(controls[0]);
      voice.setVibratoFrequency(controls[3]);
      if (controls[1] != voice.bowPosition) voice.setBowPosition(controls[1]);
      for (int j = 0; j < vectorSize; ++j) {
        ASSERT_EQ(out[j], voice.tick(controls[2], controls[4])) << "vs " << vectorSize << " vector " << vector;
      }
    }
    voice.release();
  }
}

TEST(BowedObject, ConstructionPositionSentBeforeTheFirstVectorIsNotApplied) {
  TestHost host("bowed~");
  ASSERT_TRUE(host.create());
  host.sendFloat(1, 0.127236);
  host.sendFloat(4, 0.0);  // no vibrato, so the neck line keeps its delay
  host.render(64);
  const BowedObject& x = host.object<BowedObject>();
  EXPECT_EQ(lineDelay(x.voice.bridgeLine), 0.0);
  EXPECT_NEAR(lineDelay(x.voice.neckLine), x.voice.baseDelay, 1e-4);
  EXPECT_EQ(x.voice.bowCurve.slope, 0.5f);  // the rest of the first vector's updates did happen
  host.sendFloat(5, 220.0);
  host.render(64);
  EXPECT_NEAR(x.voice.baseDelay, 44100.0 / 220.0 - 4.0, 1e-4);
  EXPECT_NEAR(lineDelay(x.voice.bridgeLine), 0.127236 * x.voice.baseDelay, 1e-3);
}

TEST(BowedObject, FrequencyIsAppliedOnlyWhenItChanges) {
  TestHost host("bowed~");
  ASSERT_TRUE(host.create());
  host.render(64);
  BowedObject& x = host.object<BowedObject>();
  // A retune recomputes baseDelay from the voice's rate; marking it shows
  // whether setFrequency ran.
  const float base440 = x.voice.baseDelay;
  x.voice.baseDelay = -1.0f;
  host.sendFloat(5, 440.0);
  host.sendFloat(5, kNaN);  // not a number: never a change
  host.render(64);
  EXPECT_EQ(x.voice.baseDelay, -1.0f);
  host.sendFloat(5, 441.0);
  host.render(64);
  EXPECT_NEAR(x.voice.baseDelay, 44100.0 / 441.0 - 4.0, 1e-4);
  host.sendFloat(5, 440.0);
  host.render(64);
  EXPECT_EQ(x.voice.baseDelay, base440);
}

TEST(BowedObject, SignalInletsActThroughTheirFirstSample) {
  TestHost host("bowed~");
  ASSERT_TRUE(host.create());
  host.connect(5, [](long n) { return n % 64 == 0 ? 300.0f : 5000.0f; });
  host.connect(1, [](long n) { return n % 64 == 0 ? 0.3f : 0.9f; });
  host.dsp(44100.0f, 64);
  host.run(3);
  const BowedObject& x = host.object<BowedObject>();
  EXPECT_NEAR(x.voice.baseDelay, 44100.0 / 300.0 - 4.0, 1e-4);
  EXPECT_EQ(x.voice.bowPosition, 0.3f);
  host.sendFloat(5, 600.0);  // stored, but the signal stays in charge
  host.run(1);
  EXPECT_NEAR(x.voice.baseDelay, 44100.0 / 300.0 - 4.0, 1e-4);
  host.disconnect(5);
  host.dsp(44100.0f, 64);
  host.run(1);
  EXPECT_NEAR(x.voice.baseDelay, 44100.0 / 600.0 - 4.0, 1e-4);
}

TEST(BowedObject, NewRateAtDspRetunesTheLoopFilterOnly) {
  TestHost host("bowed~");
  ASSERT_TRUE(host.create());
  host.render(640);
  const BowedObject& x = host.object<BowedObject>();
  const float base = x.voice.baseDelay;
  host.dsp(48000.0f, 64);
  EXPECT_EQ(x.voice.loopFilter.pole, 0.5540625f);
  EXPECT_EQ(x.voice.sampleRate, 48000.0f);
  EXPECT_EQ(x.inverseSampleRate, static_cast<float>(1.0 / 48000.0));
  const std::vector<float> out = host.run(10)[0];
  EXPECT_EQ(x.voice.baseDelay, base);
  EXPECT_GT(rms(out, 0, out.size()), 0.01);  // the note goes on
  host.dsp(48000.0f, 0);
  host.run(3);  // a vector size of 0 computes nothing
  EXPECT_EQ(x.voice.baseDelay, base);
}

TEST(BowedObject, ZeroVelocityIsSilentAndStoppingLetsTheStringRing) {
  {
    TestHost host("bowed~");
    ASSERT_TRUE(host.create());
    host.sendFloat(2, 0.0);
    const std::vector<float> out = host.render(44100);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
  }
  TestHost host("bowed~");
  ASSERT_TRUE(host.create());
  const std::vector<float> bowed = host.render(22050);
  host.sendFloat(2, 0.0);
  const std::vector<float> tail = host.render(22050);
  EXPECT_GT(rms(bowed, 11025, 22050), 0.1);
  EXPECT_GT(std::abs(tail[0]) + std::abs(tail[1]), 0.0f);  // the lines were not reset
  EXPECT_LT(rms(tail, 11025, 22050), 1e-3 * rms(bowed, 11025, 22050));
}

// A sustained, periodic tone whose pitch rises and falls with the frequency
// inlet, over a stretch where the string stays in one regime (vibrato off).
TEST(BowedObject, PitchFollowsTheFrequencyInlet) {
  TestHost host("bowed~");
  ASSERT_TRUE(host.create());
  host.sendFloat(4, 0.0);
  const float inlet[] = {650, 700, 750, 800, 850, 800, 750, 700, 650};
  std::vector<double> heard;
  for (float f : inlet) {
    host.sendFloat(5, f);
    const std::vector<float> out = host.render(22050);
    const Pitch p = trackPitch(out, 11025, out.size(), 44100.0);
    EXPECT_GT(p.periodicity, 0.95) << f;
    EXPECT_GT(rms(out, 11025, out.size()), 0.1) << f;
    heard.push_back(p.hz);
  }
  for (size_t i = 1; i < heard.size(); ++i) {
    if (inlet[i] > inlet[i - 1]) {
      EXPECT_GT(heard[i], heard[i - 1] * 1.03) << inlet[i];
    } else {
      EXPECT_LT(heard[i], heard[i - 1] / 1.03) << inlet[i];
    }
  }
}

TEST(BowedObject, FailedLineAllocationStillCreatesAnObject) {
  for (uint64_t failing : {1u, 2u}) {
    TestHost host("bowed~");
    standin::failAllocation(failing);
    ASSERT_TRUE(host.create());
    ASSERT_EQ(host.lines().size(), 2u);
    EXPECT_EQ(host.lines()[0], "error: DlineA: out of memory");
    EXPECT_EQ(host.lines()[1], "scritch, scritch, SCRITCH...");
    const std::vector<float> out = host.render(4410);
    for (float y : out) ASSERT_TRUE(std::isfinite(y));
    if (failing == 2) {
      for (float y : out) ASSERT_EQ(y, 0.0f);  // no bridge line, nothing reaches the body
    }
    host.destroy();
    EXPECT_TRUE(host.allocatorProblems().empty()) << failing;
  }
}

// Controls far outside their ranges: everything stays inside the lines'
// storage (the sanitizer build checks every access) and the output finite.
TEST(BowedObject, ExtremeControlsStayInsideTheLines) {
  const float frequencies[] = {440.0f, 11025.0f, 15000.0f, 22050.0f, 1e6f, 1e30f, kInf, -kInf, -440.0f, 0.0f, kNaN};
  const float positions[] = {0.15f, 0.0f, 1.0f, -1.0f, 2.5f, 1e30f, -1e30f, kInf, -kInf};
  const float depths[] = {0.05f, 1.0f, 100.0f, 1e30f, kInf};
  TestHost host("bowed~");
  ASSERT_TRUE(host.create());
  host.dsp(44100.0f, 16);
  for (float f : frequencies) {
    host.sendFloat(5, f);
    for (float position : positions) {
      host.sendFloat(1, position);
      for (float depth : depths) {
        host.sendFloat(4, depth);
        host.sendFloat(3, depth * 1e3f);
        const std::vector<float> out = host.run(4)[0];
        for (float y : out) ASSERT_FALSE(std::isnan(y)) << f << " " << position << " " << depth;
        const BowedObject& x = host.object<BowedObject>();
        for (const LinearDelay* line : {&x.voice.neckLine, &x.voice.bridgeLine}) {
          ASSERT_GE(line->readIndex, 0);
          ASSERT_LT(line->readIndex, line->length);
          ASSERT_GE(line->writeIndex, 0);
          ASSERT_LT(line->writeIndex, line->length);
        }
      }
    }
  }
  host.sendFloat(5, 440.0);
  host.sendFloat(1, 0.15);
  host.sendFloat(4, 0.05);
  host.sendFloat(3, 0.5);
  const std::vector<float> out = host.render(44100, 16);
  EXPECT_GT(rms(out, 22050, out.size()), 0.05);  // bowed again once the controls are sane
  host.destroy();
  EXPECT_TRUE(host.allocatorProblems().empty());
}

}  // namespace
