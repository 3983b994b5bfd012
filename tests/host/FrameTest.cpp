// The signal object frame on its own, through the stand-in host: two small
// fixture objects (one using every optional part of the frame, one using
// none) registered in this process, and a journal of what the frame handed
// them.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <limits>
#include <vector>

#include "host/SignalObjectFrame.h"
#include "standin/HostRuntime.h"
#include "tests/support/FloatingPointMode.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// What the frame handed the full fixture, for the tests to look at.
struct Journal {
  standin::Instance* instance = nullptr;
  std::vector<unsigned char> ownBytesAtConstruct;  // every byte after the header
  int dspRecomputes = 0;
  float rateAtRecompute = 0.0f;
  std::vector<std::array<float, 3>> controls;  // v[] of each perform call
  std::vector<int> vectorSizes;                // n of each perform call
  int applications = 0;                        // of the change-detected inlet 2
  bool flushedInPerform = false;
  fpmode::Word modeInPerform = 0;
  std::vector<int32_t> bangInlets;
  std::vector<std::vector<Atom>> lists;
  int chainAtRelease = -1;
};
Journal journal;

// Three inlets, two outlets, every optional member. Inlet 2 is
// change-detected. Outlet j carries v[j] + 1.
struct FrameFixture {
  static constexpr int kInlets = 3;
  static constexpr int kOutlets = 2;
  static constexpr bool kIntHandler = true;
  static constexpr const char* kListMessage = "note";
  static constexpr float kDefaults[kInlets] = {0.5f, 0.25f, 1.0f};

  SignalObjectHeader header;
  float stored[kInlets];
  float lastApplied;
  int16_t connected[kInlets];
  float sampleRate;
  float inverseSampleRate;
  int32_t untouched[5];  // fields no step sets

  void construct() {
    const auto* own = reinterpret_cast<const unsigned char*>(this) + sizeof(SignalObjectHeader);
    journal.ownBytesAtConstruct.assign(own, own + sizeof(FrameFixture) - sizeof(SignalObjectHeader));
    for (int i = 0; i < kInlets; ++i) stored[i] = kDefaults[i];
    lastApplied = kDefaults[2];
  }
  void storeNumber(int inlet, double value) { stored[inlet] = static_cast<float>(value); }
  float storedControl(int inlet) const { return stored[inlet]; }
  void dspRecompute() {
    ++journal.dspRecomputes;
    journal.rateAtRecompute = sampleRate;
  }
  void bang() { journal.bangInlets.push_back(header.inletNumber); }
  void listMessage(int16_t count, const Atom* atoms) { journal.lists.emplace_back(atoms, atoms + count); }
  void assist(int32_t kind, int32_t number, char* text) {
    snprintf(text, kAssistTextSize, "%s %d", kind == kAssistInlet ? "inlet" : "outlet", number);
  }
  void perform(const float* v, float* const* outlets, int n) {
    journal.controls.push_back({v[0], v[1], v[2]});
    journal.vectorSizes.push_back(n);
    if (changed(v[2], lastApplied)) {
      ++journal.applications;
      lastApplied = v[2];
    }
    journal.modeInPerform = fpmode::read();
    journal.flushedInPerform = fpmode::flushesSubnormals();
    // The outlets share memory with inlets 0 and 1.
    for (int j = 0; j < n; ++j) {
      outlets[0][j] = v[0] + 1.0f;
      outlets[1][j] = v[1] + 1.0f;
    }
  }
  void release() { journal.chainAtRelease = standin::chainLength(journal.instance); }
};

// One inlet, one outlet, nothing optional.
struct MinimalFixture {
  static constexpr int kInlets = 1;
  static constexpr int kOutlets = 1;

  SignalObjectHeader header;
  int16_t connected[kInlets];
  float sampleRate;
  float inverseSampleRate;
  float stored;

  void construct() {}
  void storeNumber(int, double value) { stored = static_cast<float>(value); }
  float storedControl(int) const { return stored; }
  void perform(const float* v, float* const* outlets, int n) {
    for (int j = 0; j < n; ++j) outlets[0][j] = v[0];
  }
};

template <class O>
standin::Class* registeredClass() {
  static standin::Class* cls = [] {
    SignalObjectFrame<O>::registerClass();
    return standin::lastRegisteredClass();
  }();
  return cls;
}

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    journal = Journal{};
    standin::resetAllocator();
    standin::setSampleRate(48000.0f);
    instance = standin::createInstance(registeredClass<FrameFixture>());
    ASSERT_NE(instance, nullptr);
    journal.instance = instance;
  }
  void TearDown() override {
    if (instance != nullptr) standin::destroyInstance(instance);
    EXPECT_TRUE(standin::allocatorProblems().empty());
  }
  FrameFixture& obj() { return *static_cast<FrameFixture*>(standin::instanceObject(instance)); }
  // Runs one vector with inlet i's signal (where connected) filled by fill(i, sample).
  template <class Fill>
  void runVector(int vectorSize, Fill fill) {
    for (int i = 0; i < FrameFixture::kInlets; ++i) {
      float* vector = standin::inletVector(instance, i);
      for (int s = 0; s < vectorSize; ++s) vector[s] = fill(i, s);
    }
    standin::runVector(instance);
  }

  standin::Instance* instance = nullptr;
};

TEST_F(Frame, RegistersTheClassInTheHostsOrder) {
  const standin::ClassInfo& info = standin::classInfo(registeredClass<FrameFixture>());
  EXPECT_EQ(info.instanceSize, static_cast<int16_t>(sizeof(FrameFixture)));
  EXPECT_EQ(info.creationTypes, std::vector<int16_t>{kArgOptionalFloat});
  ASSERT_EQ(info.messages.size(), 3u);
  EXPECT_EQ(info.messages[0].name, "dsp");
  EXPECT_EQ(info.messages[0].types, std::vector<int16_t>{kArgHostOnly});
  EXPECT_EQ(info.messages[1].name, "assist");
  EXPECT_EQ(info.messages[1].types, std::vector<int16_t>{kArgHostOnly});
  EXPECT_EQ(info.messages[2].name, "note");
  EXPECT_EQ(info.messages[2].types, std::vector<int16_t>{kArgList});
  EXPECT_TRUE(info.hasFloat && info.hasInt && info.hasBang && info.isSignalClass);
  EXPECT_EQ(standin::inletCount(instance), 3);
  EXPECT_EQ(standin::outletCount(instance), 2);
}

TEST(FrameMinimal, AnObjectWithoutOptionalPartsGetsOnlyTheBaseMessages) {
  standin::resetAllocator();
  const standin::ClassInfo& info = standin::classInfo(registeredClass<MinimalFixture>());
  ASSERT_EQ(info.messages.size(), 2u);
  EXPECT_EQ(info.messages[0].name, "dsp");
  EXPECT_EQ(info.messages[1].name, "assist");
  EXPECT_TRUE(info.hasFloat && info.isSignalClass);
  EXPECT_FALSE(info.hasInt || info.hasBang);

  standin::Instance* instance = standin::createInstance(registeredClass<MinimalFixture>());
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(standin::assist(instance, kAssistInlet, 0), "") << "assist does nothing";
  EXPECT_FALSE(standin::sendBang(instance, 0));
  standin::sendFloat(instance, 0, 3.0);
  standin::startDsp(instance, 44100.0f, 8, {});
  standin::runVector(instance);
  EXPECT_EQ(standin::outletVector(instance, 0)[7], 3.0f);
  // z_dsp_free is the free routine itself.
  standin::destroyInstance(instance);
  EXPECT_TRUE(standin::allocatorProblems().empty());
}

TEST_F(Frame, CreationZeroesEveryFieldAfterTheHeaderBeforeConstruct) {
  // The stand-in host fills new instances with 0xA5; only the rate fields,
  // which the frame sets before construct(), may differ from zero.
  const size_t header = sizeof(SignalObjectHeader);
  const size_t rateFrom = offsetof(FrameFixture, sampleRate) - header;
  const size_t rateTo = offsetof(FrameFixture, inverseSampleRate) + sizeof(float) - header;
  ASSERT_EQ(journal.ownBytesAtConstruct.size(), sizeof(FrameFixture) - header);
  for (size_t b = 0; b < journal.ownBytesAtConstruct.size(); ++b) {
    if (b >= rateFrom && b < rateTo) continue;
    ASSERT_EQ(journal.ownBytesAtConstruct[b], 0) << "byte " << b + header << " of the instance";
  }
  for (int32_t field : obj().untouched) EXPECT_EQ(field, 0);
  EXPECT_EQ(obj().sampleRate, 48000.0f);
  EXPECT_EQ(obj().inverseSampleRate, static_cast<float>(1.0 / 48000.0));
}

TEST_F(Frame, NumbersAreStoredAtTheirInletAndOtherInletsChangeNothing) {
  standin::sendFloat(instance, 0, 0.1);
  standin::sendInt(instance, 1, 7);
  standin::sendFloat(instance, 2, -2.5);
  EXPECT_EQ(obj().stored[0], 0.1f) << "rounded to 32 bits";
  EXPECT_EQ(obj().stored[1], 7.0f);
  EXPECT_EQ(obj().stored[2], -2.5f);

  for (int inlet : {-1, 3, 1000}) {
    FrameFixture before;
    memcpy(&before, &obj(), sizeof before);
    standin::sendFloat(instance, inlet, 9.0);
    standin::sendInt(instance, inlet, 9);
    before.header.inletNumber = inlet;  // set by the host for the message
    EXPECT_EQ(memcmp(&before, &obj(), sizeof before), 0) << "a number at inlet " << inlet;
  }
}

TEST_F(Frame, MessagesReachTheObjectWithTheirInletAndAtoms) {
  standin::sendBang(instance, 2);
  Atom atom{};
  atom.type = kAtomInt;
  atom.value.integer = 12;
  standin::sendList(instance, 1, "note", {});
  standin::sendList(instance, 1, "note", {atom, atom});
  EXPECT_EQ(journal.bangInlets, std::vector<int32_t>{2});
  ASSERT_EQ(journal.lists.size(), 1u) << "an empty list is not passed on";
  ASSERT_EQ(journal.lists[0].size(), 2u);
  EXPECT_EQ(journal.lists[0][1].value.integer, 12);
  EXPECT_EQ(standin::assist(instance, kAssistOutlet, 1), "outlet 1");
}

TEST(FrameChange, ExactAndNaNIsNeverAChange) {
  const struct {
    float value, lastApplied;
    bool isChange;
  } cases[] = {
      {1.0f, 1.0f, false},  {2.0f, 1.0f, true},  {nextafterf(1.0f, 2.0f), 1.0f, true},
      {-0.0f, 0.0f, false}, {kInf, kInf, false}, {-kInf, kInf, true},
      {kNaN, 1.0f, false},  {kNaN, kNaN, false}, {1.0f, kNaN, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(changed(c.value, c.lastApplied), c.isChange) << c.value << " after " << c.lastApplied;
  }
}

TEST_F(Frame, ChangeDetectedInletAppliesOnlyRealChanges) {
  standin::startDsp(instance, 48000.0f, 4, {});
  // Each number is sent to inlet 2 before one vector.
  const struct {
    float value;
    int applications;  // in total so far
  } steps[] = {
      {1.0f, 0},  // the default: no change, although it is the first number sent
      {kNaN, 0}, {2.0f, 1}, {2.0f, 1}, {kNaN, 1}, {-kInf, 2}, {kNaN, 2}, {1.0f, 3},
  };
  for (const auto& step : steps) {
    standin::sendFloat(instance, 2, step.value);
    runVector(4, [](int, int) { return 0.0f; });
    EXPECT_EQ(journal.applications, step.applications) << "after " << step.value;
  }
  EXPECT_EQ(obj().lastApplied, 1.0f);
  // A signal whose first sample is NaN is no change either.
  standin::startDsp(instance, 48000.0f, 4, {0, 0, 1});
  runVector(4, [](int, int) { return kNaN; });
  EXPECT_EQ(journal.applications, 3);
  EXPECT_EQ(obj().lastApplied, 1.0f);
}

TEST_F(Frame, DspRefreshesTheFlagsAndTheRateBeforeTheRecomputation) {
  standin::startDsp(instance, 96000.0f, 16, {1, 0, 1});
  EXPECT_EQ(obj().connected[0], 1);
  EXPECT_EQ(obj().connected[1], 0);
  EXPECT_EQ(obj().connected[2], 1);
  EXPECT_EQ(obj().sampleRate, 96000.0f);
  EXPECT_EQ(obj().inverseSampleRate, static_cast<float>(1.0 / 96000.0));
  EXPECT_EQ(journal.dspRecomputes, 1);
  EXPECT_EQ(journal.rateAtRecompute, 96000.0f);
  EXPECT_EQ(standin::chainLength(instance), 1);

  standin::startDsp(instance, 22050.0f, 16, {});
  for (int16_t flag : obj().connected) EXPECT_EQ(flag, 0);
  EXPECT_EQ(journal.rateAtRecompute, 22050.0f);
}

TEST_F(Frame, ControlsAreTheFirstSampleOfASignalElseTheStoredNumber) {
  constexpr int kVector = 8;
  // Inlet 0 carries a ramp that moves within each vector; inlet 1 has no
  // signal (the host zeroes its vector), so its stored number is the control.
  standin::startDsp(instance, 48000.0f, kVector, {1, 0, 0});
  standin::sendFloat(instance, 0, 99.0);  // stored, not used while connected
  int vector = 0;
  for (; vector < 3; ++vector) {
    runVector(kVector, [&](int, int s) { return static_cast<float>(vector * kVector + s); });
    const std::array<float, 3> expected{static_cast<float>(vector * kVector), 0.25f, 1.0f};
    EXPECT_EQ(journal.controls.back(), expected) << "vector " << vector;
    EXPECT_EQ(journal.vectorSizes.back(), kVector);
    for (int s = 0; s < kVector; ++s) {
      ASSERT_EQ(standin::outletVector(instance, 0)[s], expected[0] + 1.0f) << "outlet 0 sample " << s;
      ASSERT_EQ(standin::outletVector(instance, 1)[s], 1.25f) << "outlet 1 sample " << s;
    }
  }
  // Without the signal, after the next "dsp", the stored number is used.
  standin::startDsp(instance, 48000.0f, kVector, {});
  runVector(kVector, [](int, int) { return 0.0f; });
  EXPECT_EQ(journal.controls.back()[0], 99.0f);
}

TEST_F(Frame, EmptyOrNegativeVectorComputesNothingAndUsesTheStoredNumbers) {
  standin::startDsp(instance, 48000.0f, 0, {1, 1, 1});
  standin::runVector(instance);
  ASSERT_EQ(journal.vectorSizes, std::vector<int>{0});
  EXPECT_EQ(journal.controls.back(), (std::array<float, 3>{0.5f, 0.25f, 1.0f}));

  // A host that passes a negative count: the routine runs as for 0 and
  // still returns the address after its last word.
  float vectors[5][4] = {};
  using F = SignalObjectFrame<FrameFixture>;
  intptr_t words[F::kWords + 1] = {reinterpret_cast<intptr_t>(&F::perform), reinterpret_cast<intptr_t>(&obj())};
  for (int k = 0; k < 5; ++k) words[2 + k] = reinterpret_cast<intptr_t>(vectors[k]);
  words[F::kWords] = -5;
  EXPECT_EQ(F::perform(words), words + F::kWords + 1);
  EXPECT_EQ(journal.vectorSizes.back(), 0);
  EXPECT_EQ(journal.controls.back(), (std::array<float, 3>{0.5f, 0.25f, 1.0f}));
}

TEST_F(Frame, FreeLeavesTheChainBeforeTheObjectReleases) {
  standin::startDsp(instance, 48000.0f, 8, {});
  ASSERT_EQ(standin::chainLength(instance), 1);
  standin::destroyInstance(instance);
  instance = nullptr;
  EXPECT_EQ(journal.chainAtRelease, 0);
}

// The routine flushes subnormals for its own work and gives the caller its
// mode back, whatever that mode is (also a caller that flushes itself, or
// rounds another way).
TEST_F(Frame, DenormalGuardFlushesInsideAndRestoresTheCallersMode) {
  if (!fpmode::kAvailable) GTEST_SKIP() << "no flush-to-zero mode on this processor";
  standin::startDsp(instance, 48000.0f, 4, {});
  for (fpmode::Word caller :
       {fpmode::kDefault, fpmode::kDefault | fpmode::kFlushToZero, fpmode::kDefault | fpmode::kRoundTowardZero}) {
    SCOPED_TRACE(testing::Message() << "caller mode 0x" << std::hex << caller);
    bool flushesAfter = true;
    fpmode::Word after = 0;
    {
      fpmode::Scoped mode(caller);
      standin::runVector(instance);
      after = fpmode::read();
      flushesAfter = fpmode::flushesSubnormals();
    }
    EXPECT_TRUE(journal.flushedInPerform);
    EXPECT_EQ(journal.modeInPerform & fpmode::kRoundTowardZero, caller & fpmode::kRoundTowardZero)
        << "the rounding mode is the caller's";
    EXPECT_EQ(after & fpmode::kModeBits, caller & fpmode::kModeBits);
    EXPECT_EQ(flushesAfter, (caller & fpmode::kFlushToZero) != 0);
  }
}

}  // namespace
