// The score parser: times, inlets, atoms, signals, directives, errors.
#include <gtest/gtest.h>

#include <cmath>

#include "Score.h"

using namespace maxhost;
using Kind = ScoreEvent::Kind;

namespace {

ScoreEvent only(const std::string& line, double rate = 44100.0) {
  auto events = parseScore(line, "t.score", rate);
  EXPECT_EQ(events.size(), 1u) << line;
  return events.empty() ? ScoreEvent{} : events[0];
}

std::string errorOf(const std::string& text) {
  try {
    parseScore(text, "f.score", 44100.0);
  } catch (const ScoreError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Score, TimesBecomeSampleIndicesRoundedHalfAwayFromZero) {
  struct Case {
    const char* time;
    double rate;
    int64_t sample;
  };
  const Case cases[] = {
      {"0", 44100, 0},
      {"0.25", 44100, 11025},
      {"0.25s", 44100, 11025},
      {"250ms", 44100, 11025},
      {"11025smp", 44100, 11025},
      {"1e-3", 1000, 1},
      {"0.0625", 8, 1},   // 0.5 samples
      {"0.1875", 8, 2},   // 1.5
      {"0.3125s", 8, 3},  // 2.5: half away from zero, not to even
      {"312.5ms", 8, 3},
      {"7smp", 8, 7},  // an exact index ignores the rate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(only(std::string(c.time) + " bang", c.rate).sample, c.sample) << c.time << " at " << c.rate;
  }
}

TEST(Score, EventsAreOrderedByTimeThenByFileOrder) {
  auto events = parseScore("2smp 1\n1smp 2\n2smp 3\n0 4\n1smp 5\n", "t", 8.0);
  std::vector<int> order;
  for (const auto& e : events) order.push_back(e.atoms[0].integer);
  EXPECT_EQ(order, (std::vector<int>{4, 2, 5, 1, 3}));
}

TEST(Score, InletPrefixCommentsAndBlankLines) {
  auto events = parseScore("# heading\n\n0 2: 0.99   # damping\n  \n0 3:bang\n1 bang\n", "t", 44100.0);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].inlet, 2);
  EXPECT_EQ(events[0].line, 3);
  EXPECT_EQ(events[1].inlet, 3);
  EXPECT_EQ(events[1].kind, Kind::Bang);
  EXPECT_EQ(events[2].inlet, 0);
  EXPECT_EQ(events[2].line, 6);
  // Leading zeros are only zeros.
  for (const char* text : {"0 000001: 5", "0 000001:5", "0 01: bang"}) {
    EXPECT_EQ(parseScore(text, "t", 44100.0).at(0).inlet, 1) << text;
  }
  EXPECT_EQ(parseScore("0 00000000: 5", "t", 44100.0).at(0).inlet, 0);
}

TEST(Score, NumbersAreIntsOnlyWithoutPointOrExponent) {
  struct Case {
    const char* word;
    ScoreAtom::Kind kind;
    double value;
  };
  const double inf = INFINITY;
  const Case cases[] = {
      {"220", ScoreAtom::Kind::Int, 220},
      {"-5", ScoreAtom::Kind::Int, -5},
      {"+7", ScoreAtom::Kind::Int, 7},
      {"220.0", ScoreAtom::Kind::Float, 220},
      {"1e-3", ScoreAtom::Kind::Float, 1e-3},
      {"5.", ScoreAtom::Kind::Float, 5},
      {".5", ScoreAtom::Kind::Float, 0.5},
      {"inf", ScoreAtom::Kind::Float, inf},
      {"-inf", ScoreAtom::Kind::Float, -inf},
      {"2147483647", ScoreAtom::Kind::Int, 2147483647},
      {"4294967296", ScoreAtom::Kind::Float, 4294967296.0},  // beyond 32 bits keeps its value
  };
  for (const auto& c : cases) {
    const ScoreEvent e = only(std::string("0 ") + c.word);
    ASSERT_EQ(e.kind, Kind::Number) << c.word;
    EXPECT_EQ(e.atoms[0].kind, c.kind) << c.word;
    const double v = c.kind == ScoreAtom::Kind::Int ? e.atoms[0].integer : e.atoms[0].number;
    EXPECT_EQ(v, c.value) << c.word;
  }
  EXPECT_TRUE(std::isnan(only("0 nan").atoms[0].number));
}

TEST(Score, NamedMessagesCarryTypedAtoms) {
  const ScoreEvent e = only("0.5 1: mic 2.7 foo 3 1e2x");
  EXPECT_EQ(e.kind, Kind::Message);
  EXPECT_EQ(e.selector, "mic");
  EXPECT_EQ(e.inlet, 1);
  ASSERT_EQ(e.atoms.size(), 4u);
  EXPECT_EQ(e.atoms[0].kind, ScoreAtom::Kind::Float);
  EXPECT_EQ(e.atoms[1].kind, ScoreAtom::Kind::Symbol);
  EXPECT_EQ(e.atoms[1].symbol, "foo");
  EXPECT_EQ(e.atoms[2].kind, ScoreAtom::Kind::Int);
  EXPECT_EQ(e.atoms[3].kind, ScoreAtom::Kind::Symbol);  // not a number: a symbol
  EXPECT_TRUE(only("0 mic").atoms.empty());
}

TEST(Score, SignalConnections) {
  ScoreEvent e = only("0 1: ~const -0.5");
  EXPECT_EQ(e.kind, Kind::SignalConst);
  EXPECT_EQ(e.args[0], -0.5);

  e = only("0 ~sine 440");
  EXPECT_EQ(e.kind, Kind::SignalSine);
  EXPECT_EQ(e.args[0], 440);
  EXPECT_EQ(e.args[1], 1);  // AMP default
  EXPECT_EQ(e.args[2], 0);  // OFFSET default
  e = only("0 ~sine 2 0.5 3");
  EXPECT_EQ(e.args[1], 0.5);
  EXPECT_EQ(e.args[2], 3);

  e = only("0 ~ramp 1 2 250ms");
  EXPECT_EQ(e.kind, Kind::SignalRamp);
  EXPECT_EQ(e.args[0], 1);
  EXPECT_EQ(e.args[1], 2);
  EXPECT_EQ(e.duration.toSamples(8.0), 2);  // the rate in force decides
  EXPECT_EQ(only("0 ~ramp 0 1 100smp").duration.toSamples(8.0), 100);

  EXPECT_EQ(only("0 3: ~off").kind, Kind::SignalOff);
  EXPECT_TRUE(only("0 ~off").isSignal());
}

TEST(Score, HostDirectives) {
  ScoreEvent e = only("1 !dsp");
  EXPECT_EQ(e.kind, Kind::Dsp);
  EXPECT_FALSE(e.rate.has_value());
  EXPECT_FALSE(e.vectorSize.has_value());
  e = only("1 !dsp 48000 0");
  EXPECT_EQ(e.rate, 48000.0);
  EXPECT_EQ(e.vectorSize, 0);
  EXPECT_EQ(only("1.5 !end").kind, Kind::End);
}

TEST(Score, ErrorsNameFileLineAndToken) {
  struct Case {
    const char* text;
    const char* message;
  };
  const std::string longMessage = [] {
    std::string m = "0 mic";
    for (int i = 1; i <= 32768; ++i) {
      m += ' ';
      m += std::to_string(i);
    }
    return m;
  }();
  const Case cases[] = {
      {"0 -1: 0.5", "f.score:1: '-1:': not an inlet"},
      {"0 1.5: 0.5", "f.score:1: '1.5:': not an inlet"},
      {"0 +1: 0.5", "f.score:1: '+1:': not an inlet"},
      {"0 1e0:0.5", "f.score:1: '1e0:': not an inlet"},
      {longMessage.c_str(), "f.score:1: '32768': more than 32767 atoms in one message"},
      {"x bang", "f.score:1: 'x': not a time"},
      {"-1 bang", "f.score:1: '-1': not a time"},
      {"0.5x bang", "f.score:1: '0.5x': not a time"},
      {"1.5smp bang", "f.score:1: '1.5smp': not a time"},
      {"nan bang", "f.score:1: 'nan': not a time"},
      {"# c\n\n0 ~sine", "f.score:3: '~sine': expected a frequency"},
      {"0 ~sine x", "f.score:1: 'x': expected a frequency"},
      {"0 ~ramp 0 1 soon", "f.score:1: 'soon': not a duration"},
      {"0 ~saw 3", "f.score:1: '~saw': unknown signal"},
      {"0 ~const 1 2", "f.score:1: '2': unexpected after '~const'"},
      {"0 bang 1", "f.score:1: '1': unexpected after 'bang'"},
      {"0 !dsp 0", "f.score:1: '0': not a sample rate"},
      {"0 !dsp 1e-300", "f.score:1: '1e-300': not a sample rate"},
      {"0 !dsp 44100 64.5", "f.score:1: '64.5': not a vector size"},
      {"0 !dsp 44100 70000", "f.score:1: '70000': not a vector size"},
      {"0 !go", "f.score:1: '!go': unknown directive"},
      {"0 1: !end", "f.score:1: '!end': a host directive takes no inlet"},
      {"0 1:", "f.score:1: '1:': expected a message"},
      {"0", "f.score:1: '0': expected a message"},
      {"0 bang\n99999999999999999999smp bang", "f.score:2: '99999999999999999999smp': time too far"},
      // Every time beyond the range is too far, whether or not a double holds it.
      {"1e308 bang", "f.score:1: '1e308': time too far"},
      {"1e309 bang", "f.score:1: '1e309': time too far"},
      {"1e309ms bang", "f.score:1: '1e309ms': time too far"},
      {"0 0000000000100000: 1", "f.score:1: '0000000000100000:': inlet number too large"},
      // A long word is quoted cut, where a character starts.
      {"0 ~saw012345678901234567890123456789012345678",
       "f.score:1: '~saw012345678901234567890123456789012345...': unknown signal"},
      {"0 ~saw01234567890123456789012345678901234\xc3\xa9xyz",
       "f.score:1: '~saw01234567890123456789012345678901234...': unknown signal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf(c.text).rfind(c.message, 0), 0u) << c.text << " gave " << errorOf(c.text);
  }
  // As many atoms as an object can be told of still pass.
  EXPECT_EQ(only(longMessage.substr(0, longMessage.rfind(' '))).atoms.size(), 32767u);
  // A NUL byte would cut the message short on its way to the object.
  EXPECT_EQ(errorOf(std::string("0 bang\0xyz\n", 12)), "f.score:1: 'bang\\0xyz': NUL byte (a score is text)");
  EXPECT_EQ(errorOf(std::string("0 bang\n\0\n", 9)), "f.score:2: '\\0': NUL byte (a score is text)");
  // A word that ends in a colon but is not a number stays a message.
  EXPECT_EQ(only("0 foo: 1").selector, "foo:");
}

}  // namespace
