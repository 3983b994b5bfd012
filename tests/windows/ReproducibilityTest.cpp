// The same scores rendered by this build's maxhost and by another build of
// it (the Windows build under Wine), compared sample by sample.
//
//   MAXHOST_COMMAND  command words of the other build, separated by spaces;
//                    without it every case is skipped.
//
// mandolin~ needs no platform maths beyond the floating-point remainder, so
// its samples must match bit for bit. dripple~ and bowed~ call cos, sin and
// pow, whose last bits differ between C libraries; for them the distance is
// printed and must stay far below anything audible.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "facts/InstrumentFacts.h"

namespace fs = std::filesystem;
using childprocess::floatsOf;
using childprocess::readFile;
using childprocess::shellQuote;

namespace {

// Largest difference allowed where the C libraries may differ: one step of
// 24-bit audio (2^-23 of full scale, about -138 dB), taken at full scale or
// at the render's own peak where that is louder. A one-off rounding
// difference in the bowed string's loop stays near 2^-25 and does not grow.
constexpr double kInaudibleStep = 0x1p-23;
// Long enough for a small difference in a feedback loop to show its growth.
constexpr const char* kLength = "10s";

std::vector<std::string> otherCommand() {
  const char* value = getenv("MAXHOST_COMMAND");
  return value == nullptr ? std::vector<std::string>{} : childprocess::splitWords(value);
}

struct Render {
  int status = -1;
  std::string samples;  // raw .f32 bytes
  std::string console;
};

// The object a score plays, from the stem its file name starts with
// ("bowed-phrase.score"); an unknown stem is an error.
std::string objectOf(const fs::path& score) {
  const std::string stem = score.stem().string();
  return facts::byStem(stem.substr(0, stem.find('-'))).object;
}

Render render(const std::vector<std::string>& command, const fs::path& score, const fs::path& dir,
              const std::string& tag) {
  const fs::path out = dir / (tag + ".f32");
  const fs::path err = dir / (tag + ".err");
  const std::string object = objectOf(score);
  std::vector<std::string> words = command;
  for (const std::string& a : {std::string("render"), object, score.string(), std::string("--length"),
                               std::string(kLength), std::string("--quiet"), std::string("-o"), out.string()}) {
    words.push_back(a);
  }
  const int status = childprocess::run(words, "</dev/null 2>" + shellQuote(err.string()));
  Render r;
  r.status = status;
  r.samples = readFile(out);
  r.console = readFile(err);
  return r;
}

struct Distance {
  size_t differing = 0;
  size_t first = 0;  // index of the first differing sample
  double maxAbs = 0.0;
  double peak = 0.0;
  double db() const { return maxAbs == 0.0 ? -INFINITY : 20.0 * std::log10(maxAbs / peak); }
  double relativeToLevel() const { return maxAbs / std::max(peak, 1.0); }
};

Distance distance(const std::vector<float>& native, const std::vector<float>& other) {
  Distance d;
  for (size_t i = 0; i < native.size(); ++i) {
    d.peak = std::max(d.peak, std::fabs(double(native[i])));
    uint32_t a, b;
    std::memcpy(&a, &native[i], 4);
    std::memcpy(&b, &other[i], 4);
    if (a == b) continue;
    if (d.differing++ == 0) d.first = i;
    const double gap = std::fabs(double(native[i]) - double(other[i]));
    // A non-finite sample on either side makes the distance infinite.
    d.maxAbs = std::isfinite(gap) ? std::max(d.maxAbs, gap) : INFINITY;
  }
  return d;
}

std::vector<fs::path> scores() {
  std::vector<fs::path> found;
  for (const char* dir : {EXAMPLES_DIR, SCORES_DIR, REFERENCE_SCORES_DIR}) {
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() == ".score") found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string caseName(const ::testing::TestParamInfo<fs::path>& info) {
  std::string name = info.param.parent_path().parent_path().filename().string() + "_" +
                     info.param.parent_path().filename().string() + "_" + info.param.stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class Reproducibility : public ::testing::TestWithParam<fs::path> {};

TEST_P(Reproducibility, OtherBuildRendersTheSameSamples) {
  const auto other = otherCommand();
  if (other.empty()) GTEST_SKIP() << "MAXHOST_COMMAND names no other build to compare with";

  const fs::path score = GetParam();
  const fs::path dir =
      fs::temp_directory_path() / ("reproducibility-" + std::to_string(getpid()) + "-" + score.stem().string());
  fs::create_directories(dir);
  const Render native = render({NATIVE_MAXHOST}, score, dir, "native");
  const Render foreign = render(other, score, dir, "other");
  ASSERT_EQ(native.status, 0) << native.console;
  ASSERT_EQ(foreign.status, 0) << foreign.console;
  EXPECT_EQ(foreign.console, native.console);
  ASSERT_FALSE(native.samples.empty());
  ASSERT_EQ(foreign.samples.size(), native.samples.size());

  const auto a = floatsOf(native.samples);
  const auto b = floatsOf(foreign.samples);
  const Distance d = distance(a, b);
  const std::string object = objectOf(score);
  std::ostringstream figures;
  figures << (score.parent_path().filename() / score.filename()).string() << " (" << object << "): " << d.differing
          << " of " << a.size() << " samples differ";
  if (d.differing > 0) {
    figures << ", first at " << d.first << ", max |difference| " << d.maxAbs << ", peak " << d.peak << ", " << d.db()
            << " dB re peak";
  }
  std::cout << "reproducibility: " << figures.str() << std::endl;
  RecordProperty("figures", figures.str());

  if (object == "mandolin~") {
    EXPECT_EQ(d.differing, 0u) << figures.str();
  } else {
    EXPECT_GT(d.peak, 0.0) << "the score plays nothing: " << figures.str();
    EXPECT_LE(d.relativeToLevel(), kInaudibleStep) << figures.str();
  }
  if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Scores, Reproducibility, ::testing::ValuesIn(scores()), caseName);

// The class description (instance size, inlets, outlets, messages, assistance
// texts) is the same on both builds; only the file's path differs.
std::vector<std::string> objects() {
  std::vector<std::string> found;
  if (!fs::is_directory(NATIVE_PLUGIN_DIR)) return found;
  for (const auto& entry : fs::directory_iterator(NATIVE_PLUGIN_DIR)) {
    if (entry.path().extension() == ".so") found.push_back(entry.path().stem().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string describe(const std::vector<std::string>& command, const std::string& object, int& status) {
  char name[] = "/tmp/reproducibility-info-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  std::vector<std::string> words = command;
  words.push_back("info");
  words.push_back(object);
  status = childprocess::run(words, "</dev/null >" + shellQuote(name) + " 2>&1");
  std::istringstream in(readFile(name));
  fs::remove(name);
  std::string kept;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("file: ", 0) != 0) kept += l + "\n";
  }
  return kept;
}

class ClassDescription : public ::testing::TestWithParam<std::string> {};

TEST_P(ClassDescription, IsTheSameOnTheOtherBuild) {
  const auto other = otherCommand();
  if (other.empty()) GTEST_SKIP() << "MAXHOST_COMMAND names no other build to compare with";
  int nativeStatus = -1, otherStatus = -1;
  const std::string native = describe({NATIVE_MAXHOST}, GetParam(), nativeStatus);
  const std::string foreign = describe(other, GetParam(), otherStatus);
  ASSERT_EQ(nativeStatus, 0) << native;
  EXPECT_EQ(otherStatus, 0) << foreign;
  EXPECT_EQ(foreign, native);
}

INSTANTIATE_TEST_SUITE_P(Objects, ClassDescription, ::testing::ValuesIn(objects()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
