// Scala scales and keyboard maps: what a file's lines mean (comments,
// cents, ratios, trailing text, unmapped keys), the key table built from
// them, and the errors a bad file gets, with its line.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>

#include "play/Scale.h"
#include "play/ScaleMailbox.h"
#include "play/ScaleSource.h"

namespace {

using play::KeyboardMap;
using play::Scale;
using play::ScaleFile;
using play::ScaleMailbox;
using play::ScaleSource;

ScaleFile scaleOf(const std::string& text) {
  ScaleFile s;
  std::string error;
  EXPECT_TRUE(play::parseScaleFile(text, s, error)) << error;
  return s;
}

KeyboardMap mapOf(const std::string& text) {
  KeyboardMap m;
  std::string error;
  EXPECT_TRUE(play::parseKeyboardMap(text, m, error)) << error;
  return m;
}

Scale built(const ScaleFile* s, const KeyboardMap* m) {
  Scale t;
  std::string error;
  EXPECT_TRUE(Scale::build(s, m, t, error)) << error;
  return t;
}

double semitones(double ratio) { return 12.0 * log2(ratio); }

const char* const k19Edo =
    "! 19-EDO.scl\n"
    "!\n"
    "19 equal divisions of the octave\n"
    " 19\n"
    "!\n";

std::string edo19() {
  std::string text = k19Edo;
  for (int k = 1; k <= 19; ++k) {
    char line[40];
    snprintf(line, sizeof line, " %.12f\n", 1200.0 * k / 19);
    text += line;
  }
  return text;
}

// Ratios, an integer meaning n/1, labels after the pitch, CRLF line ends,
// tabs, a comment among the pitches.
const char* const kJust =
    "! just.scl\r\n"
    "Ptolemy's intense diatonic, 12 notes\r\n"
    "12\r\n"
    "16/15\r\n"
    "\t9/8   major whole tone\r\n"
    "6/5\r\n"
    "5/4\r\n"
    "4/3\r\n"
    "! the tritone\r\n"
    "45/32\r\n"
    "3/2 fifth\r\n"
    "8/5\r\n"
    "5/3\r\n"
    "9/5\r\n"
    "15/8\r\n"
    "2\r\n";

TEST(Scale, TwelveToneEqualIsTheDefaultAndItsFile) {
  const Scale standard;
  std::string text = "! 12-TET\n\n12\n";  // an empty description line
  for (int k = 1; k <= 12; ++k) text += std::to_string(100 * k) + ".0\n";
  const ScaleFile file = scaleOf(text);
  EXPECT_EQ(file.description, "");
  const Scale fromFile = built(&file, nullptr);
  const Scale builtDefault = built(nullptr, nullptr);
  for (int key = 0; key < Scale::kKeys; ++key) {
    EXPECT_EQ(standard.pitch(key), key);
    EXPECT_NEAR(fromFile.pitch(key), key, 1e-12) << key;
    EXPECT_EQ(builtDefault.pitch(key), key);
  }
  EXPECT_DOUBLE_EQ(standard.hz(69), 440.0);
  EXPECT_DOUBLE_EQ(standard.hz(69, 12.0), 880.0) << "a bend in semitones";
  EXPECT_DOUBLE_EQ(standard.pitch(60, -0.5), 59.5);
  EXPECT_FALSE(standard.mapped(128));
  EXPECT_FALSE(standard.mapped(-1));
}

// Without a keyboard map: degree 0 on key 60, key 69 at 440 Hz, every key
// the next degree, the scale repeating at its last pitch.
TEST(Scale, WithoutAMapKey69IsA440AndKeysStepThroughTheDegrees) {
  const ScaleFile edo = scaleOf(edo19());
  EXPECT_EQ(edo.description, "19 equal divisions of the octave");
  const Scale e = built(&edo, nullptr);
  for (int key = 0; key < Scale::kKeys; ++key) {
    ASSERT_NEAR(e.pitch(key), 69.0 + (key - 69) * 12.0 / 19.0, 1e-9) << key;
  }
  EXPECT_NEAR(e.hz(69 + 19), 880.0, 1e-9);

  const ScaleFile just = scaleOf(kJust);
  ASSERT_EQ(just.cents.size(), 12u);
  const Scale j = built(&just, nullptr);
  const double c4 = 69.0 - semitones(5.0 / 3.0);  // key 69 is degree 9, 5/3 above key 60
  EXPECT_NEAR(j.pitch(69), 69.0, 1e-12);
  EXPECT_NEAR(j.pitch(60), c4, 1e-12);
  EXPECT_NEAR(j.pitch(67), c4 + semitones(1.5), 1e-12);
  EXPECT_NEAR(j.pitch(66), c4 + semitones(45.0 / 32.0), 1e-12);
  EXPECT_NEAR(j.pitch(48), c4 - 12.0, 1e-12);
  EXPECT_NEAR(j.pitch(59), c4 - 12.0 + semitones(15.0 / 8.0), 1e-12);
}

// A map that plays a 7-note scale on the white keys: black keys, keys
// past the mapping's end and keys outside first .. last play nothing; the
// reference key sounds at the reference frequency.
TEST(Scale, KeyboardMapOfASubsetOfKeys) {
  const ScaleFile major = scaleOf(
      "Just major\n"
      "7\n"
      "9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n");
  const KeyboardMap map = mapOf(
      "! white keys, C = 1/1, A4 = 432 Hz\n"
      "12\n"
      "21\n"
      "108\n"
      "60\n"
      "69\n"
      "432.0\n"
      "7\n"
      "! the mapping\n"
      "0\nx\n1\nx\n2\n3\nx\n4\nx\n5\n"  // the last two entries (A#, B) left out
  );
  EXPECT_EQ(map.degrees.size(), 10u);
  const Scale s = built(&major, &map);
  const double a4 = 69.0 + semitones(432.0 / 440.0);
  const double c4 = a4 - semitones(5.0 / 3.0);
  EXPECT_NEAR(s.pitch(69), a4, 1e-12);
  EXPECT_NEAR(s.hz(69), 432.0, 1e-9);
  EXPECT_NEAR(s.pitch(60), c4, 1e-12);
  EXPECT_NEAR(s.pitch(64), c4 + semitones(1.25), 1e-12);
  EXPECT_NEAR(s.pitch(72), c4 + 12.0, 1e-12) << "the next repeat, an octave (degree 7) up";
  EXPECT_NEAR(s.pitch(53), c4 - 12.0 + semitones(4.0 / 3.0), 1e-12);
  for (int key : {61, 63, 66, 68, 70, 71, 83, 20, 0, 109, 127}) EXPECT_FALSE(s.mapped(key)) << key;
  EXPECT_TRUE(s.mapped(21));
  EXPECT_TRUE(s.mapped(108));
  EXPECT_NE(s.pitch(70), s.pitch(70)) << "NaN";

  // A linear map (size 0) moves degree 0 and the reference freely.
  const KeyboardMap linear = mapOf("0\n0\n127\n62\n62\n300\n0\n");
  const Scale l = built(&major, &linear);
  EXPECT_NEAR(l.hz(62), 300.0, 1e-9);
  EXPECT_NEAR(l.hz(62 + 7), 600.0, 1e-9);
  EXPECT_NEAR(l.hz(61), 300.0 / 2.0 * 15.0 / 8.0, 1e-9);
}

struct BadFile {
  const char* what;
  bool keyboardMap;
  const char* text;
  const char* error;  // the start of the message
};

const BadFile kBadFiles[] = {
    {"empty", false, "! only a comment\n", "line 1: the file ends before its description line"},
    {"no count", false, "desc\n", "line 1: the file ends before the count"},
    {"count not a number", false, "desc\nseven\n100.0\n", "line 2: 'seven' is not a whole number"},
    {"no pitches", false, "desc\n0\n", "line 2: '0' pitches"},
    {"too few pitches", false, "desc\n3\n100.0\n! x\n200.0\n", "line 5: the file ends after 2 of the 3 pitches"},
    {"one too many", false, "desc\n2\n100.0\n200.0\n300.0\n", "line 5: '300.0' is one pitch more than the 2"},
    {"decimal comma", false, "desc\n1\n100,5\n", "line 3: '100,5' is not a pitch"},
    {"zero denominator", false, "desc\n1\n3/0\n", "line 3: '3/0' is a ratio with a zero"},
    {"negative ratio", false, "desc\n1\n-3/2\n", "line 3: '-3/2' is a ratio with a sign"},
    {"ratio of words", false, "desc\n1\n3/x\n", "line 3: '3/x' is not a ratio"},
    {"word", false, "desc\n1\nfifth\n", "line 3: 'fifth' is not a pitch"},
    {"falling period", false, "desc\n2\n100.0\n-5.0\n", "line 4: '-5.0' is the period"},
    {"lone point", false, "desc\n1\n.\n", "line 3: '.' is not a pitch in cents"},
    {"long word, quoted cut", false, "desc\n1\n123456789012345678901234567890123456789\u00e9345x\n",
     "line 3: '123456789012345678901234567890123456789...' is not a pitch"},
    {"short map", true, "12\n0\n127\n60\n", "line 4: the file ends before the reference key"},
    {"key out of range", true, "0\n0\n128\n60\n69\n440.0\n0\n", "line 3: '128' is outside 0 .. 127 (the last key)"},
    {"first above last", true, "0\n100\n20\n60\n69\n440.0\n0\n", "line 3: the first key (100) is above the last"},
    {"zero frequency", true, "0\n0\n127\n60\n69\n0.0\n0\n", "line 6: '0.0' is not a frequency above 0 Hz"},
    {"frequency word", true, "0\n0\n127\n60\n69\nA440\n0\n", "line 6: 'A440' is not a frequency in Hz"},
    {"bad entry", true, "2\n0\n127\n60\n69\n440.0\n2\n0\ny\n", "line 9: 'y' is not a whole number"},
    {"entry past size", true, "1\n0\n127\n60\n69\n440.0\n1\n0\n1\n", "line 9: '1' is one entry more than"},
};

TEST(Scale, BadFilesSayTheLineAndWhy) {
  for (const BadFile& b : kBadFiles) {
    std::string error;
    ScaleFile s;
    s.description = "kept";
    KeyboardMap m;
    m.middle = 7;
    const bool ok = b.keyboardMap ? play::parseKeyboardMap(b.text, m, error) : play::parseScaleFile(b.text, s, error);
    EXPECT_FALSE(ok) << b.what;
    EXPECT_EQ(error.rfind(b.error, 0), 0u) << b.what << ": " << error;
    EXPECT_EQ(s.description, "kept") << b.what << ": a failed parse leaves its result alone";
    EXPECT_EQ(m.middle, 7) << b.what;
  }
}

// A map whose reference key plays nothing cannot place the tuning; the
// table given keeps what it held.
TEST(Scale, ReferenceKeyUnmappedIsRefused) {
  const ScaleFile edo = scaleOf(edo19());
  const KeyboardMap map = mapOf("2\n0\n127\n60\n69\n440.0\n0\n0\nx\n");
  Scale kept = built(&edo, nullptr);
  std::string error;
  EXPECT_FALSE(Scale::build(&edo, &map, kept, error));
  EXPECT_EQ(error, "the reference key 69 has no degree mapped to it");
  EXPECT_NEAR(kept.pitch(70), 69.0 + 12.0 / 19.0, 1e-12);
}

// n-tone equal temperament, which tells the tables below apart by key 70.
Scale edo(int n) {
  ScaleFile s;
  for (int k = 1; k <= n; ++k) s.cents.push_back(1200.0 * k / n);
  return built(&s, nullptr);
}

bool same(const Scale& a, const Scale& b) {
  for (int k = 0; k < Scale::kKeys; ++k) {
    if (a.pitch(k) != b.pitch(k)) return false;
  }
  return true;
}

// The mailbox gives the latest table posted, once; nothing before a post.
TEST(ScaleMailbox, GivesTheLatestPostOnce) {
  ScaleMailbox box;
  EXPECT_EQ(box.take(), nullptr);
  box.post(edo(19));
  const Scale* got = box.take();
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(same(*got, edo(19)));
  EXPECT_EQ(box.take(), nullptr);
  box.post(edo(31));
  box.post(edo(53));
  got = box.take();
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(same(*got, edo(53)));
  EXPECT_EQ(box.take(), nullptr);
}

// A writer posting while the reader takes: every table read is one of those
// posted, whole (never half of one and half of another), and the last one
// read is the last one posted.
TEST(ScaleMailbox, TablesCrossThreadsWhole) {
  const Scale tables[3] = {edo(12), edo(19), edo(31)};
  constexpr int kPosts = 20000;
  ScaleMailbox box;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kPosts; ++i) box.post(tables[i % 3]);
    done.store(true, std::memory_order_release);
  });
  int torn = 0, taken = 0;
  const Scale* last = nullptr;
  for (bool finished = false; !finished;) {
    finished = done.load(std::memory_order_acquire);
    if (const Scale* got = box.take()) {
      ++taken;
      last = got;
      torn += same(*got, tables[0]) || same(*got, tables[1]) || same(*got, tables[2]) ? 0 : 1;
    }
  }
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << taken << " tables taken";
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(same(*last, tables[(kPosts - 1) % 3]));
}

// A part that fails to load leaves the source as it was: its tuning and
// its path.
TEST(ScaleSource, BadTextKeepsWhatItHeld) {
  ScaleSource source;
  std::string why;
  ASSERT_TRUE(source.take(ScaleSource::kScale, edo19(), "19.scl", why)) << why;
  EXPECT_FALSE(source.take(ScaleSource::kScale, "bad\n2\n100.0\n3/0\n", "bad.scl", why));
  EXPECT_EQ(why.rfind("line 4:", 0), 0u) << why;
  EXPECT_FALSE(source.load(ScaleSource::kKeymap, "/nonexistent/missing.kbm", why));
  EXPECT_EQ(source.path(ScaleSource::kScale), "19.scl");
  EXPECT_EQ(source.path(ScaleSource::kKeymap), "");
  Scale scale;
  ASSERT_TRUE(source.build(scale, why)) << why;
  EXPECT_NEAR(scale.pitch(70), 69.0 + 12.0 / 19.0, 1e-12);
}

}  // namespace
