// The instruments' facts table against the plug-ins it describes and the
// README that lists their inlets, and its lookups.
#include <ctype.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "StageSession.h"
#include "bowed/BowedObject.h"
#include "dripple/DrippleObject.h"
#include "facts/InstrumentFacts.h"
#include "mandolin/MandolinObject.h"
#include "tests/support/Signals.h"
#include "tests/support/TestHost.h"

namespace {

using testhost::TestHost;

// The number inlet `i` holds, read from the instance record.
float storedControl(TestHost& host, const std::string& object, int i) {
  if (object == "mandolin~") return host.object<MandolinObject>().storedControl(i);
  if (object == "dripple~") {
    // storedControl() is compiled into the plug-in; its fields, in inlet order.
    const DrippleObject& x = host.object<DrippleObject>();
    const float stored[] = {static_cast<float>(x.dropDensity), x.baseFrequency, x.spacingInput, x.spreadInput};
    return stored[i];
  }
  if (object == "bowed~") return host.object<BowedObject>().storedControl(i);
  ADD_FAILURE() << "no record type for " << object;
  return NAN;
}

class Facts : public ::testing::TestWithParam<facts::Instrument> {};

TEST_P(Facts, DescribeThePlugin) {
  const facts::Instrument& f = GetParam();
  TestHost host(f.object);
  ASSERT_TRUE(host.create());
  ASSERT_EQ(standin::inletCount(host.instance()), f.inletCount());
  EXPECT_EQ(standin::outletCount(host.instance()), f.outletCount());
  const standin::ClassInfo& info = standin::classInfo(standin::lastRegisteredClass());
  EXPECT_EQ(info.hasInt, f.intHandler);
  EXPECT_EQ(info.hasBang, f.bang);
  bool hasList = false;
  for (const auto& m : info.messages) hasList = hasList || (f.listMessage != nullptr && m.name == f.listMessage->name);
  EXPECT_EQ(hasList, f.listMessage != nullptr);
  EXPECT_EQ(info.messages.size(), f.listMessage != nullptr ? 3u : 2u);
  for (int i = 0; i < f.inletCount(); ++i) {
    const facts::Inlet& inlet = f.inlets[static_cast<size_t>(i)];
    SCOPED_TRACE(inlet.name);
    EXPECT_EQ(storedControl(host, f.object, i), inlet.creation);
    EXPECT_LT(inlet.lo, inlet.hi);
    EXPECT_GE(inlet.sounding, inlet.lo);
    EXPECT_LE(inlet.sounding, inlet.hi);
    EXPECT_EQ(f.inlet(inlet.name), i);
  }
}

// The values a session sends to bring an instrument back make it sound.
TEST_P(Facts, SoundingValuesSound) {
  const facts::Instrument& f = GetParam();
  TestHost host(f.object);
  ASSERT_TRUE(host.create());
  for (int i = 0; i < f.inletCount(); ++i) host.sendFloat(i, f.inlets[static_cast<size_t>(i)].sounding);
  if (f.bangSounds) host.sendBang();
  const auto out = host.render(44100);
  for (float s : out) ASSERT_TRUE(isfinite(s));
  EXPECT_GT(signals::rms(out, 0, out.size()), 1e-3);
}

// The README's list of each instrument's inlets, "N inlets (a, b, ...)",
// names the table's inlets in order.
TEST_P(Facts, ReadmeListsTheInlets) {
  const facts::Instrument& f = GetParam();
  std::ifstream in(std::string(STAGE_SOURCE_DIR) + "/../../README.md");
  ASSERT_TRUE(in) << "README.md";
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const size_t entry = readme.find(std::string("- **`") + f.object + "`**");
  ASSERT_NE(entry, std::string::npos) << "no README entry for " << f.object;
  const size_t open = readme.find("inlets (", entry);
  const size_t close = readme.find(')', open);
  ASSERT_NE(close, std::string::npos);
  std::string listed = readme.substr(open + 8, close - open - 8);
  for (char& c : listed) c = c == '\n' ? ' ' : c;
  std::string expected;
  for (const facts::Inlet& inlet : f.inlets) expected += std::string(expected.empty() ? "" : ", ") + inlet.name;
  // The README wraps lines; compare with runs of spaces folded.
  std::string folded;
  for (char c : listed) {
    if (!(c == ' ' && !folded.empty() && folded.back() == ' ')) folded += c;
  }
  EXPECT_EQ(folded, expected);
}

// The Pd help patch gives each inlet's number box the inlet's range and
// starts it at the inlet's value at creation: its start-up message sends
// "$1-inI VALUE" ($1 being the patch's $0) for every inlet first (the help's
// own settings follow).
TEST_P(Facts, HelpPatchShowsTheRangesAndCreationValues) {
  const facts::Instrument& f = GetParam();
  std::ifstream in(std::string(STAGE_SOURCE_DIR) + "/../../pd/help/" + f.object + "-help.pd");
  ASSERT_TRUE(in) << "no help patch for " << f.object;
  std::stringstream text;
  text << in.rdbuf();
  const std::string patch = text.str();
  for (int i = 0; i < f.inletCount(); ++i) {
    const facts::Inlet& inlet = f.inlets[static_cast<size_t>(i)];
    const std::string key = "\\; \\$1-in" + std::to_string(i) + " ";
    const size_t at = patch.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_EQ(strtof(patch.c_str() + at + key.size(), nullptr), inlet.creation) << key;

    // "#X floatatom X Y WIDTH LO HI 0 - \$0-inI - 0;"
    const std::string receive = " 0 - \\$0-in" + std::to_string(i) + " - ";
    const size_t box = patch.find(receive);
    ASSERT_NE(box, std::string::npos) << receive;
    const size_t line = patch.rfind("#X floatatom ", box);
    ASSERT_NE(line, std::string::npos);
    std::istringstream fields(patch.substr(line + 13, box - line - 13));
    double x, y, width, lo, hi;
    fields >> x >> y >> width >> lo >> hi;
    EXPECT_EQ(lo, inlet.lo) << inlet.name;
    EXPECT_EQ(hi, inlet.hi) << inlet.name;
  }
}

// The playing part: every inlet driven by exactly one control, each
// control's symbol unique and a valid LV2 symbol, its default within its
// range, a number control over the list message's range, scale points
// within the range (and on whole numbers for an integer control), and a
// tuned range around 1 for the controls that move a calibrated setting.
TEST_P(Facts, PlayingControlsDescribeTheLayer) {
  const facts::Instrument& f = GetParam();
  const facts::Playing& p = f.playing;
  ASSERT_NE(p.name, nullptr);
  std::vector<int> driven(f.inlets.size(), 0);
  std::vector<std::string> symbols;
  int numbers = 0, gains = 0, cleans = 0;
  for (const facts::Control& c : p.controls) {
    SCOPED_TRACE(c.symbol);
    const std::string symbol = c.symbol;
    ASSERT_FALSE(symbol.empty());
    EXPECT_FALSE(symbol[0] >= '0' && symbol[0] <= '9');
    for (char ch : symbol) EXPECT_TRUE(isalnum(static_cast<unsigned char>(ch)) || ch == '_') << symbol;
    for (const std::string& s : symbols) EXPECT_NE(s, symbol) << "symbol used twice";
    symbols.push_back(symbol);
    EXPECT_LT(c.lo, c.hi);
    EXPECT_GE(c.value, c.lo);
    EXPECT_LE(c.value, c.hi);
    EXPECT_FALSE(c.logarithmic && c.lo <= 0.0) << "a logarithmic control's range starts above 0";
    if (c.drives == facts::Drives::kInlet) {
      ASSERT_NE(c.inlet, nullptr);
      const int i = f.inlet(c.inlet);
      ++driven[static_cast<size_t>(i)];
      EXPECT_EQ(f.controlOf(i), &c);
    } else {
      EXPECT_EQ(c.inlet, nullptr);
    }
    if (c.drives == facts::Drives::kNumber) {
      ++numbers;
      ASSERT_NE(f.listMessage, nullptr);
      EXPECT_EQ(c.lo, f.listMessage->lo);
      EXPECT_EQ(c.hi, f.listMessage->hi);
      EXPECT_TRUE(c.integer);
    }
    gains += c.drives == facts::Drives::kGain;
    cleans += c.drives == facts::Drives::kClean;
    // Tuning is a toggle of the instruments with notes; every instrument's
    // clean output is one.
    if (c.drives == facts::Drives::kTuning) {
      EXPECT_TRUE(p.notes && c.toggle);
    }
    if (c.drives == facts::Drives::kClean) {
      EXPECT_TRUE(c.toggle);
    }
    if (c.toggle) {
      EXPECT_TRUE(c.drives == facts::Drives::kTuning || c.drives == facts::Drives::kClean);
    }
    EXPECT_FALSE(c.enumeration && c.scalePoints.empty());
    for (const facts::ScalePoint& s : c.scalePoints) {
      EXPECT_GE(s.value, c.lo) << s.label;
      EXPECT_LE(s.value, c.hi) << s.label;
      if (c.integer) {
        EXPECT_EQ(s.value, floor(s.value)) << s.label;
      }
    }
    if (c.enumeration) {
      EXPECT_EQ(c.scalePoints.size(), static_cast<size_t>(c.hi - c.lo + 1));
    }
    if (c.tunedHi != 0.0 || c.tunedLo != 0.0) {
      EXPECT_GT(c.tunedLo, 0.0);
      EXPECT_LE(c.tunedLo, 1.0);
      EXPECT_GE(c.tunedHi, 1.0);
      EXPECT_GT(c.value, c.lo);
      EXPECT_LT(c.value, c.hi);
    }
  }
  for (size_t i = 0; i < driven.size(); ++i) EXPECT_EQ(driven[i], 1) << f.inlets[i].name;
  EXPECT_EQ(numbers, f.listMessage ? 1 : 0);
  EXPECT_EQ(gains, 1);
  EXPECT_EQ(cleans, 1);
  EXPECT_THROW(f.control("damping_"), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Instruments, Facts, ::testing::ValuesIn(facts::all()),
                         [](const auto& info) { return std::string(info.param.stem); });

TEST(FactsLookup, UnknownNamesAreErrors) {
  EXPECT_EQ(facts::find("bowed~"), &facts::instrument("bowed~"));
  EXPECT_EQ(&facts::byStem("dripple"), &facts::instrument("dripple~"));
  EXPECT_EQ(facts::find("bowed"), nullptr);
  EXPECT_THROW(facts::instrument("mandolin"), std::invalid_argument);
  EXPECT_THROW(facts::byStem("bowd"), std::invalid_argument);
  EXPECT_THROW(facts::instrument("bowed~").inlet("pressure"), std::invalid_argument);
  // A session for a plug-in that is none of the instruments refuses, rather
  // than playing it with another instrument's values.
  std::string error;
  stage::Session session(testhost::pluginPath("probe~"), error);
  EXPECT_NE(error.find("'probe~' is not an instrument"), std::string::npos) << error;
}

}  // namespace
