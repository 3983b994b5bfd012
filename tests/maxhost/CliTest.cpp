// The maxhost program from outside: run as a child process, its standard
// output, standard error, exit status and files checked.
//
// The command and the fixture folder come from the environment when set, so
// that the same tests can drive another build of the program (for instance
// a Windows build under an emulator):
//   MAXHOST_COMMAND       command words, separated by spaces
//   MAXHOST_FIXTURE_DIR   folder of the fixture plug-ins
//   MAXHOST_PLUGIN_SUFFIX file name extension of a plug-in
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace fs = std::filesystem;
using childprocess::floatsOf;
using childprocess::readFile;
using childprocess::shellQuote;

namespace {

std::string setting(const char* name, const char* fallback) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::vector<std::string> commandWords() {
  return childprocess::splitWords(setting("MAXHOST_COMMAND", MAXHOST_DEFAULT_COMMAND));
}

const std::string kFixtureDir = setting("MAXHOST_FIXTURE_DIR", MAXHOST_DEFAULT_FIXTURE_DIR);
const std::string kSuffix = setting("MAXHOST_PLUGIN_SUFFIX", ".so");

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool hasLine(const std::string& text, const std::string& line) {
  for (const auto& l : linesOf(text)) {
    if (l == line) return true;
  }
  return false;
}

struct Result {
  int status = -1;
  std::string out, err;
};

class MaxhostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("maxhost-test-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  fs::path file(const std::string& name) const { return dir_ / name; }

  std::string score(const std::string& text, const std::string& name = "t.score") const {
    std::ofstream(file(name), std::ios::binary) << text;
    return file(name).string();
  }

  Result run(const std::vector<std::string>& args, const std::string& input = "") const {
    std::ofstream(file("stdin"), std::ios::binary) << input;
    std::vector<std::string> words = commandWords();
    words.insert(words.end(), args.begin(), args.end());
    std::string redirections = "<";
    redirections.append(shellQuote(file("stdin").string()));
    redirections.append(" >").append(shellQuote(file("stdout").string()));
    redirections.append(" 2>").append(shellQuote(file("stderr").string()));
    const int status = childprocess::run(words, redirections);
    Result r;
    r.status = status;
    r.out = readFile(file("stdout"));
    r.err = readFile(file("stderr"));
    return r;
  }

  // The program run in the folder `cwd`.
  Result runIn(const fs::path& cwd, const std::vector<std::string>& args) const {
    std::string line = "cd ";
    line.append(shellQuote(cwd.string())).append(" &&");
    for (const auto& w : commandWords()) line.append(" ").append(shellQuote(w));
    for (const auto& w : args) line.append(" ").append(shellQuote(w));
    std::string redirections = "</dev/null >";
    redirections.append(shellQuote(file("stdout").string())).append(" 2>").append(shellQuote(file("stderr").string()));
    Result r;
    r.status = childprocess::run({"sh", "-c", line}, redirections);
    r.out = readFile(file("stdout"));
    r.err = readFile(file("stderr"));
    return r;
  }

  // render probe~ with the fixture folder on the plug-in path.
  Result render(const std::string& scoreText, std::vector<std::string> options) const {
    std::vector<std::string> args = {"render", "--path", kFixtureDir, "probe~"};
    if (!scoreText.empty()) args.push_back(score(scoreText));
    args.insert(args.end(), options.begin(), options.end());
    return run(args);
  }

  // Renders to raw floats and returns them, interleaved by outlet.
  std::vector<float> samples(const std::string& scoreText, std::vector<std::string> options,
                             Result* result = nullptr) const {
    options.push_back("-o");
    options.push_back(file("out.f32").string());
    fs::remove(file("out.f32"));
    Result r = render(scoreText, options);
    EXPECT_EQ(r.status, 0) << r.err;
    if (result) *result = r;
    return floatsOf(readFile(file("out.f32")));
  }

  // One outlet out of interleaved samples of the two outlets.
  static std::vector<float> outlet(const std::vector<float>& interleaved, int j) {
    std::vector<float> out;
    for (size_t i = static_cast<size_t>(j); i < interleaved.size(); i += 2) out.push_back(interleaved[i]);
    return out;
  }

  fs::path dir_;
};

// --- render: files --------------------------------------------------------

TEST_F(MaxhostTest, WavHasOneFloatChannelPerOutletAndMatchesRawOutput) {
  const std::string text = "0 1.5\n0 1: -2\n";
  Result r = render(text, {"--length", "100smp", "-o", file("out.wav").string()});
  ASSERT_EQ(r.status, 0) << r.err;

  SF_INFO info{};
  SNDFILE* wav = sf_open(file("out.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(wav, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 44100);
  ASSERT_EQ(info.frames, 128);  // 100 rounded up to whole vectors of 64
  std::vector<float> fromWav(256);
  EXPECT_EQ(sf_readf_float(wav, fromWav.data(), 128), 128);
  sf_close(wav);
  for (size_t i = 0; i < fromWav.size(); i += 2) {
    ASSERT_EQ(fromWav[i], 1.5f);
    ASSERT_EQ(fromWav[i + 1], -2.0f);
  }
  // The one header form of every platform: an 18-byte fmt chunk (cbSize 0),
  // a fact chunk, the data at byte 58; nothing that varies from run to run.
  const std::string bytes = readFile(file("out.wav"));
  ASSERT_EQ(bytes.size(), 58u + 256u * 4u);
  const std::string header(
      "RIFF\x32\x04\0\0WAVEfmt \x12\0\0\0\x03\0\x02\0\x44\xac\0\0\x20\x62\x05\0\x08\0\x20\0\0\0"
      "fact\x04\0\0\0\x80\0\0\0data\0\x04\0\0",
      58);
  EXPECT_EQ(bytes.substr(0, 58), header);
  ASSERT_EQ(render(text, {"--length", "100smp", "-o", file("again.wav").string()}).status, 0);
  EXPECT_EQ(readFile(file("again.wav")), bytes);

  EXPECT_EQ(samples(text, {"--length", "100smp"}), fromWav);

  Result toStdout = render(text, {"--length", "100smp", "-o", "-"});
  ASSERT_EQ(toStdout.status, 0) << toStdout.err;
  EXPECT_EQ(floatsOf(toStdout.out), fromWav);
  EXPECT_EQ(toStdout.out.size(), 256u * 4u);  // nothing else on standard output
  EXPECT_NE(toStdout.err.find("maxhost: rendered 128 samples"), std::string::npos) << toStdout.err;

  Result quiet = render(text, {"--length", "100smp", "--quiet"});
  EXPECT_EQ(quiet.err.find("maxhost:"), std::string::npos) << quiet.err;
  EXPECT_TRUE(hasLine(quiet.err, "probe: created at 44100 Hz")) << quiet.err;
}

TEST_F(MaxhostTest, AFileStatesTheRateItsSamplesWereMadeAt) {
  // A !dsp at time 0 sets the rate of the whole render: the header and the
  // summary say it.
  Result r = render("0 !dsp 8000\n0 1\n", {"--length", "64smp", "-o", file("eight.wav").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  SF_INFO info{};
  SNDFILE* wav = sf_open(file("eight.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(wav, nullptr) << sf_strerror(nullptr);
  sf_close(wav);
  EXPECT_EQ(info.samplerate, 8000);
  EXPECT_TRUE(hasLine(r.err, "probe: dsp 8000 connected 0 0")) << r.err;
  EXPECT_TRUE(
      hasLine(r.err, "maxhost: rendered 64 samples (0.008 s at 8000 Hz), 2 outlets to " + file("eight.wav").string()))
      << r.err;
  // A later change of rate cannot be told by one header: refused for a WAV
  // file (unless the render ends before it), told in the summary otherwise.
  const std::string changes = "0 1\n64smp !dsp 8000\n";
  Result wavOut = render(changes, {"--length", "128smp", "-o", file("two.wav").string()});
  EXPECT_EQ(wavOut.status, 2) << wavOut.err;
  EXPECT_TRUE(hasLine(wavOut.err, "maxhost: " + file("t.score").string() +
                                      ":2: '8000': the rate changes from 44100 Hz to 8000 Hz here, and " +
                                      file("two.wav").string() +
                                      " can state only one (write .f32, or each rate to its own file)"))
      << wavOut.err;
  EXPECT_FALSE(fs::exists(file("two.wav")));
  EXPECT_EQ(render(changes, {"--length", "64smp", "-o", file("one.wav").string()}).status, 0);
  Result raw;
  EXPECT_EQ(samples(changes, {"--length", "128smp"}, &raw).size(), 2u * 128);
  EXPECT_TRUE(hasLine(raw.err, "maxhost: rendered 128 samples (0.00945125 s at 44100 Hz, then 8000 Hz), 2 outlets to " +
                                   file("out.f32").string()))
      << raw.err;
}

TEST_F(MaxhostTest, SecondsCountedAtAnotherRateThanTheDspAtTimeZeroAreWarnedOf) {
  // Seconds count at --sr: with a !dsp 8000 at time 0, a bang at 1 is heard
  // at 5.5125 s. Said when a time in seconds is not 0, silent otherwise.
  const std::string warning =
      "maxhost: warning: " + file("t.score").string() +
      ":1: the !dsp at time 0 runs at 8000 Hz, but times in seconds count at --sr 44100 Hz (1 s of score is "
      "5.5125 s of signal; give --sr 8000, or times in smp)";
  struct Case {
    std::string score;
    std::vector<std::string> options;
    bool warned;
  };
  const Case cases[] = {
      {"0 !dsp 8000\n0 1\n10ms bang\n", {"--length", "64smp"}, true},
      {"0 !dsp 8000\n0 1\n", {"--length", "0.01"}, true},
      {"0 !dsp 8000\n0 1\n80smp bang\n", {"--length", "128smp"}, false},
      {"0 !dsp 8000\n0 1\n10ms bang\n", {"--sr", "8000", "--length", "128smp"}, false},
      {"0 !dsp\n0 1\n10ms bang\n", {"--length", "64smp"}, false},
  };
  for (const auto& c : cases) {
    Result r = render(c.score, c.options);
    EXPECT_EQ(r.status, 0) << c.score << r.err;
    EXPECT_EQ(hasLine(r.err, warning), c.warned) << c.score << ::testing::PrintToString(c.options) << r.err;
  }
}

TEST_F(MaxhostTest, LengthIsRoundedUpToWholeVectors) {
  struct Case {
    std::vector<std::string> options;
    size_t frames;
  };
  const Case cases[] = {
      {{"--length", "100smp"}, 128},
      {{"--length", "128smp"}, 128},
      {{"--length", "0"}, 0},
      {{"--sr", "1000", "--length", "10ms", "--vs", "4"}, 12},
      {{"--sr", "8", "--length", "1"}, 64},  // the default vector size
      {{"--sr", "8", "--vs", "1"}, 16},      // an empty score: 2 s
  };
  for (const auto& c : cases) {
    EXPECT_EQ(samples("", c.options).size(), 2 * c.frames) << ::testing::PrintToString(c.options);
  }
  // !end overrides the length and is rounded up the same way.
  EXPECT_EQ(samples("40smp !end\n", {"--length", "2s"}).size(), 2u * 64u);
  EXPECT_EQ(samples("0 !end\n", {}).size(), 0u);
}

TEST_F(MaxhostTest, WithoutALengthTheWholeScoreIsRendered) {
  const std::vector<std::string> slow = {"--sr", "8", "--vs", "1"};
  // To the last event, plus 2 s (16 samples) for the sound to ring out.
  EXPECT_EQ(samples("0 1\n3smp 2\n1 bang\n", slow).size(), 2u * (8 + 16));
  // To the !end, however far, and no further.
  EXPECT_EQ(samples("0 1\n100smp !end\n", slow).size(), 2u * 100);
  EXPECT_EQ(samples("0 1\n5smp !end\n6smp 2\n", slow).size(), 2u * 5);
  // An hour at most, without --length: a longer score is more likely a typo
  // (6e9 for 6) and is refused, naming the event that sets its end;
  // --length renders whatever it asks.
  EXPECT_EQ(samples("3598 bang\n", {"--sr", "8"}).size(), 2u * 8 * 3600);
  EXPECT_EQ(samples("0 1\n3600 !end\n", {"--sr", "8"}).size(), 2u * 8 * 3600);
  for (const auto& [text, line] : {std::pair{std::string("0 1\n3598.5 bang\n"), std::string(":2: '3598.5': ")},
                                   std::pair{std::string("0 1\n6e9 bang\n"), std::string(":2: '6e9': ")},
                                   std::pair{std::string("3601s !end\n0 bang\n"), std::string(":1: '3601s': ")}}) {
    Result r = render(text, {"--sr", "8"});
    EXPECT_EQ(r.status, 2) << text << r.err;
    EXPECT_EQ(r.err.rfind("maxhost: " + file("t.score").string() + line + "the score would run ", 0), 0u)
        << text << r.err;
    EXPECT_NE(r.err.find(" s, more than 3600 s without --length"), std::string::npos) << r.err;
  }
  EXPECT_EQ(samples("0 1\n6e9 bang\n", {"--sr", "8", "--length", "7200"}).size(), 2u * 8 * 7200);
  // An explicit length wins, and what it cuts off is reported.
  Result r;
  EXPECT_EQ(samples("0 1\n4smp 2\n5smp bang\n", {"--sr", "8", "--vs", "1", "--length", "4smp"}, &r).size(), 2u * 4);
  EXPECT_TRUE(hasLine(r.err,
                      "maxhost: warning: 2 events after the end of the signal at 0.5 s were not delivered (the "
                      "first: " +
                          file("t.score").string() + ":2)"))
      << r.err;
  Result whole;
  samples("0 1\n4smp 2\n", slow, &whole);
  EXPECT_EQ(whole.err.find("warning"), std::string::npos) << whole.err;
}

// The vectors the probe ran before it was freed, or -1.
int vectorsRun(const std::string& err) {
  for (const auto& line : linesOf(err)) {
    if (line.rfind("probe: freed after ", 0) == 0) return std::stoi(line.substr(19));
  }
  return -1;
}

TEST_F(MaxhostTest, AFailedWriteExitsWithTheSystemsReason) {
  // A device that is always full, behind a file name of each kind. The
  // render stops at the first failed write: ten minutes of signal would be
  // 41344 vectors, the first batch written holds 128.
  for (const char* name : {"full.f32", "full.wav"}) {
    fs::create_symlink("/dev/full", file(name));
    Result r = render("", {"--length", "600s", "-o", file(name).string()});
    EXPECT_EQ(r.status, 1) << name << ": " << r.err;
    EXPECT_TRUE(hasLine(r.err, "maxhost: cannot write " + file(name).string() + ": No space left on device"))
        << name << ": " << r.err;
    EXPECT_TRUE(fs::is_symlink(file(name))) << "a link the user made stays";
    EXPECT_GT(vectorsRun(r.err), 0) << r.err;
    EXPECT_LE(vectorsRun(r.err), 256) << name << ": " << r.err;
  }
  const int status = childprocess::run(
      [&] {
        auto words = commandWords();
        for (const char* w : {"render", "--path", kFixtureDir.c_str(), "probe~", "--length", "600s", "-o", "-"}) {
          words.push_back(w);
        }
        return words;
      }(),
      "</dev/null >/dev/full 2>" + shellQuote(file("stderr").string()));
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(hasLine(readFile(file("stderr")), "maxhost: cannot write standard output: No space left on device"))
      << readFile(file("stderr"));
  EXPECT_LE(vectorsRun(readFile(file("stderr"))), 256) << readFile(file("stderr"));

  // A file that outgrows the size limit: the partial file is removed.
  auto words = commandWords();
  for (const char* w : {"render", "--path", kFixtureDir.c_str(), "probe~", "--length", "1s", "-o"}) words.push_back(w);
  words.push_back(file("big.wav").string());
  std::string line;
  for (const auto& w : words) line += shellQuote(w) + " ";
  const int limited = childprocess::run({"sh", "-c", "trap '' XFSZ; ulimit -f 64; " + line},
                                        "</dev/null 2>" + shellQuote(file("stderr").string()));
  const std::string err = readFile(file("stderr"));
  EXPECT_EQ(limited, 1) << err;
  // The reason is the system's: "File too large" here, another under an
  // emulator.
  const std::string last = linesOf(err).empty() ? "" : linesOf(err).back();
  EXPECT_EQ(last.rfind("maxhost: cannot write " + file("big.wav").string() + ": ", 0), 0u) << err;
  EXPECT_NE(
      last.find(kSuffix == ".so" ? ": File too large (the partial file is removed)" : " (the partial file is removed)"),
      std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(file("big.wav")));
}

TEST_F(MaxhostTest, AnInterruptedRenderLeavesAFileWhoseHeaderCountsWhatWasWritten) {
  if (kSuffix != ".so") GTEST_SKIP() << "signals are sent to a native build only";
  // An hour of two outlets at 192 kHz passes 4 GiB: the file is RF64 from
  // its first byte, and its sizes are filled in when the signal stops it. It
  // is written as long.wav.PID.part and renamed at the end. A second signal
  // right after the first (a double Ctrl-C) does not cut the finishing
  // short; a kill -9 leaves the part file, whose header counts no more than
  // it holds (the sizes are rewritten every 4 MiB of data).
  auto words = commandWords();
  for (const char* w :
       {"render", "--path", kFixtureDir.c_str(), "probe~", "--sr", "192000", "--length", "3600", "-o"}) {
    words.push_back(w);
  }
  words.push_back(file("long.wav").string());
  std::string line;
  for (const auto& w : words) line += shellQuote(w) + " ";
  const std::string dir = shellQuote(dir_.string());
  struct Case {
    const char* kill;
    int status;
  };
  for (const Case c : {Case{"kill -INT $pid", 130}, Case{"kill -TERM $pid", 143},
                       Case{"kill -INT $pid; kill -INT $pid", 130}, Case{"kill -KILL $pid", 128 + 9}}) {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename().string().rfind("long.wav", 0) == 0) fs::remove(entry.path());
    }
    const std::string script =
        line + "</dev/null 2>" + shellQuote(file("stderr").string()) + " & pid=$!\n" + "part=" + dir +
        "/long.wav.$pid.part\n" +
        "while [ \"$( (wc -c <\"$part\") 2>/dev/null || echo 0)\" -lt 9000000 ]; do sleep 0.01; done\n" + c.kill +
        "; wait $pid";
    EXPECT_EQ(childprocess::run({"sh", "-c", script}, ""), c.status) << c.kill << ": " << readFile(file("stderr"));
    const std::string err = readFile(file("stderr"));
    fs::path written = file("long.wav");
    if (c.status == 128 + 9) {
      for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("long.wav.", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".part") {
          written = entry.path();
        }
      }
      EXPECT_FALSE(fs::exists(file("long.wav"))) << "a render killed outright is not put in place";
    } else {
      EXPECT_NE(err.find(std::string("maxhost: interrupted by SIG") + (c.status == 143 ? "TERM" : "INT") + " after "),
                std::string::npos)
          << err;
    }

    const std::string bytes = readFile(written);
    ASSERT_GT(bytes.size(), 9000000u) << c.kill;
    ASSERT_EQ(bytes.substr(0, 4), "RF64");
    ASSERT_EQ(bytes.substr(12, 4), "ds64");
    auto le64 = [&](size_t at) {
      uint64_t v = 0;
      for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
      return v;
    };
    const uint64_t dataBytes = le64(28);
    if (c.status == 128 + 9) {
      EXPECT_GE(dataBytes, uint64_t{4} << 20) << "the sizes were updated on the way";
      EXPECT_LE(dataBytes, bytes.size() - 94) << "never more than the file holds";
    } else {
      EXPECT_EQ(dataBytes, bytes.size() - 94) << c.kill;
      EXPECT_EQ(dataBytes % (64 * 8), 0u) << "whole vectors";
    }
    EXPECT_EQ(le64(20), dataBytes + 94 - 8);
    EXPECT_EQ(le64(36), dataBytes / 8);
    SF_INFO info{};
    SNDFILE* f = sf_open(written.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(static_cast<uint64_t>(info.frames), dataBytes / 8);
    sf_close(f);
    fs::remove(written);
  }
}

TEST_F(MaxhostTest, AnInterruptedRenderNeverReplacesAFile) {
  if (kSuffix != ".so") GTEST_SKIP() << "signals are sent to a native build only";
  // A finished file under the name stays as it was; the part cut short is
  // kept beside it, finished (a WAV header that counts what it holds).
  for (const std::string name : {"good.wav", "good.f32"}) {
    const fs::path target = file(name);
    ASSERT_EQ(render("0 1\n", {"--length", "1s", "-o", target.string()}).status, 0);
    const std::string before = readFile(target);
    std::string line;
    for (const auto& w : commandWords()) line += shellQuote(w) + " ";
    line += "render --path " + shellQuote(kFixtureDir) + " probe~ --length 3600 -o " + shellQuote(target.string());
    const std::string script =
        line + " </dev/null 2>" + shellQuote(file("stderr").string()) + " & pid=$!\n" +
        "part=" + shellQuote(target.string()) + ".$pid.part\n" +
        "while [ \"$( (wc -c <\"$part\") 2>/dev/null || echo 0)\" -lt 2000000 ]; do sleep 0.01; done\n" +
        "kill -INT $pid; wait $pid";
    EXPECT_EQ(childprocess::run({"sh", "-c", script}, ""), 130) << readFile(file("stderr"));
    EXPECT_EQ(readFile(target), before) << name << ": the finished file was replaced";
    std::vector<fs::path> parts;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string n = entry.path().filename().string();
      if (n.rfind(name + ".", 0) == 0 && n.size() > 5 && n.substr(n.size() - 5) == ".part")
        parts.push_back(entry.path());
    }
    ASSERT_EQ(parts.size(), 1u) << name;
    const std::string err = readFile(file("stderr"));
    EXPECT_NE(err.find("; " + target.string() + " is left as it was, " + parts[0].string() + " holds them"),
              std::string::npos)
        << err;
    if (name == "good.wav") {
      SF_INFO info{};
      SNDFILE* f = sf_open(parts[0].c_str(), SFM_READ, &info);
      ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
      EXPECT_EQ(static_cast<uint64_t>(info.frames), (fs::file_size(parts[0]) - 58) / 8);
      sf_close(f);
    }
    fs::remove(parts[0]);
  }
}

TEST_F(MaxhostTest, AnInterruptEndsARunBlockedInIO) {
  if (kSuffix != ".so") GTEST_SKIP() << "signals are sent to a native build only";
  // A score on a standard input that stays open, a FIFO as the score, and
  // raw samples into a reader that never reads: one signal ends each.
  const std::string host = [&] {
    std::string words;
    for (const auto& w : commandWords()) words += shellQuote(w) + " ";
    return words + "render --path " + shellQuote(kFixtureDir) + " probe~ ";
  }();
  ASSERT_EQ(mkfifo(file("score.fifo").c_str(), 0600), 0);
  const std::string err = shellQuote(file("stderr").string());
  struct Case {
    std::string script;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {"mkfifo " + shellQuote(file("in.fifo").string()) + "; exec 4<>" + shellQuote(file("in.fifo").string()) + "; " +
           host + "- <" + shellQuote(file("in.fifo").string()) + " 2>" + err + " & pid=$!",
       130, "maxhost: interrupted by SIGINT while reading the score from standard input"},
      {host + shellQuote(file("score.fifo").string()) + " 2>" + err + " </dev/null & pid=$!", 143,
       "maxhost: interrupted by SIGTERM while reading the score " + file("score.fifo").string()},
      {"mkfifo " + shellQuote(file("out.fifo").string()) + "; exec 3<>" + shellQuote(file("out.fifo").string()) + "; " +
           host + "--length 600 -o - </dev/null >" + shellQuote(file("out.fifo").string()) + " 2>" + err + " & pid=$!",
       130, ""},
  };
  for (const auto& c : cases) {
    const std::string signal = c.status == 130 ? "INT" : "TERM";
    const std::string script =
        c.script + "\nsleep 1; kill -" + signal + " $pid\n" +
        "i=0; while kill -0 $pid 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done\n" +
        "if kill -0 $pid 2>/dev/null; then kill -9 $pid; exit 99; fi; wait $pid";
    EXPECT_EQ(childprocess::run({"sh", "-c", script}, ""), c.status) << c.script << ": " << readFile(file("stderr"));
    if (!c.line.empty()) {
      EXPECT_TRUE(hasLine(readFile(file("stderr")), c.line)) << readFile(file("stderr"));
    }
  }
  EXPECT_NE(readFile(file("stderr")).find("standard output took only part of them"), std::string::npos)
      << readFile(file("stderr"));
}

TEST_F(MaxhostTest, RendersToTheSameFileAtOnceLeaveOneWholeRender) {
  // Each writes its own part file and renames it over the target at the
  // end: the file is one render or the other, never one's header with the
  // other's samples.
  ASSERT_EQ(render("0 1\n", {"--length", "20s", "-o", file("one.wav").string()}).status, 0);
  ASSERT_EQ(render("0 2\n0 1: 3\n", {"--length", "20s", "-o", file("two.wav").string()}).status, 0);
  const std::string one = readFile(file("one.wav")), two = readFile(file("two.wav"));
  score("0 1\n", "one.score");
  score("0 2\n0 1: 3\n", "two.score");
  std::string host;
  for (const auto& w : commandWords()) host += shellQuote(w) + " ";
  host += "render --path " + shellQuote(kFixtureDir) + " probe~ ";
  for (int attempt = 0; attempt < 3; ++attempt) {
    // (On Windows only a file not there yet is written under another name.)
    if (kSuffix != ".so") fs::remove(file("same.wav"));
    const std::string both = host + shellQuote(file("one.score").string()) + " --length 20s -o " +
                             shellQuote(file("same.wav").string()) + " & " + host +
                             shellQuote(file("two.score").string()) + " --length 20s -o " +
                             shellQuote(file("same.wav").string()) + " & wait";
    EXPECT_EQ(childprocess::run({"sh", "-c", both}, "</dev/null 2>/dev/null"), 0);
    const std::string same = readFile(file("same.wav"));
    EXPECT_TRUE(same == one || same == two) << "attempt " << attempt << ": " << same.size() << " bytes";
  }
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().extension(), entry.path().extension() == ".part" ? ".none" : entry.path().extension())
        << "no part file stays: " << entry.path();
  }
}

TEST_F(MaxhostTest, RenderReportsEachOutletsLevelAndGainChangesTheFileOnly) {
  const std::string text = "0 3\n0 1: -0.5\n";
  Result plain;
  const auto unchanged = samples(text, {"--length", "64smp"}, &plain);
  EXPECT_TRUE(hasLine(plain.err, "maxhost: outlet 0: peak 3 (+9.54 dBFS), 64 of 64 samples outside [-1, 1]"))
      << plain.err;
  EXPECT_TRUE(hasLine(plain.err, "maxhost: outlet 1: peak 0.5 (-6.02 dBFS), 0 of 64 samples outside [-1, 1]"))
      << plain.err;

  Result r;
  const auto quieter = samples(text, {"--length", "64smp", "--gain", "-20"}, &r);
  ASSERT_EQ(quieter.size(), unchanged.size());
  for (size_t i = 0; i < quieter.size(); ++i) {
    ASSERT_EQ(quieter[i], static_cast<float>(unchanged[i] * 0.1)) << i;
  }
  EXPECT_TRUE(hasLine(r.err,
                      "maxhost: outlet 0: peak 3 (+9.54 dBFS), 64 of 64 samples outside [-1, 1]; in the file, "
                      "at -20 dB: peak 0.3 (-10.46 dBFS), 0 of 64 samples outside [-1, 1]"))
      << r.err;
  Result loud;
  samples("0 nan\n", {"--length", "64smp", "--gain", "6"}, &loud);
  EXPECT_TRUE(hasLine(loud.err,
                      "maxhost: outlet 0: peak 0 (-inf dBFS), 0 of 64 samples outside [-1, 1], 64 not a number; "
                      "in the file, at 6 dB: peak 0 (-inf dBFS), 0 of 64 samples outside [-1, 1], 64 not a number"))
      << loud.err;
  // A gain that takes a sample beyond the float range writes the largest
  // float of its sign, and the file's level line counts them; what the
  // object made itself (an infinity) is written as it came.
  Result huge;
  const auto held = samples("0 3e38\n0 1: -1e-20\n32smp 1: -3e37\n48smp inf\n",
                            {"--length", "64smp", "--vs", "16", "--gain", "600"}, &huge);
  ASSERT_EQ(held.size(), 128u);
  for (size_t i = 0; i < 64; ++i) {
    ASSERT_EQ(outlet(held, 0)[i], i < 48 ? FLT_MAX : INFINITY) << i;
    ASSERT_EQ(outlet(held, 1)[i], i < 32 ? static_cast<float>(-1e-20f * 1e30) : -FLT_MAX) << i;
  }
  EXPECT_TRUE(hasLine(huge.err,
                      "maxhost: outlet 0: peak inf, 64 of 64 samples outside [-1, 1]; in the file, at 600 dB: "
                      "peak inf, 64 of 64 samples outside [-1, 1], 48 held at the largest float"))
      << huge.err;
  EXPECT_TRUE(hasLine(huge.err,
                      "maxhost: outlet 1: peak 3e+37 (+749.54 dBFS), 32 of 64 samples outside [-1, 1]; in the file, "
                      "at 600 dB: peak 3.40282e+38 (+770.64 dBFS), 64 of 64 samples outside [-1, 1], 32 held at the "
                      "largest float"))
      << huge.err;
  Result silent;
  samples("", {"--length", "64smp", "--quiet"}, &silent);
  EXPECT_EQ(silent.err.find("outlet"), std::string::npos) << silent.err;
}

// --- render: timing -------------------------------------------------------

TEST_F(MaxhostTest, EventTimesRoundHalfAwayFromZeroAndKeepFileOrder) {
  // At 8 Hz with vectors of one sample, outlet 0 shows when each number arrived.
  const std::string text =
      "0        0\n"
      "0.0625   1     # 0.5 samples\n"
      "187.5ms  2     # 1.5\n"
      "0.3125s  3     # 2.5\n"
      "4smp     4\n"
      "0.5      5     # also sample 4, later in the file\n"
      "7smp     7\n"
      "6smp     6     # earlier time, later line\n";
  EXPECT_EQ(outlet(samples(text, {"--sr", "8", "--vs", "1", "--length", "8smp"}), 0),
            (std::vector<float>{0, 1, 2, 3, 5, 5, 6, 7}));
}

TEST_F(MaxhostTest, EventsArriveBeforeTheFirstVectorAtOrAfterTheirTime) {
  Result r;
  const auto out = samples("0 1\n1smp 2\n5smp bang\n8smp 3\n", {"--sr", "8", "--vs", "4", "--length", "12smp"}, &r);
  EXPECT_EQ(outlet(out, 0), (std::vector<float>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));
  EXPECT_TRUE(hasLine(r.err, "probe: bang after 2 vectors of 4")) << r.err;
}

TEST_F(MaxhostTest, DspIsSentAgainAfterConnectionChangesAndDspDirectives) {
  Result r;
  const auto out = samples(
      "0 1: ~const 0.5\n"
      "0 1: 0.25\n"
      "4smp bang\n"
      "8smp 1: ~off\n"
      "12smp !dsp 16 2\n"
      "13smp bang\n",
      {"--sr", "8", "--vs", "4", "--length", "16smp"}, &r);
  std::vector<std::string> probeLines;
  for (const auto& line : linesOf(r.err)) {
    if (line.rfind("probe:", 0) == 0) probeLines.push_back(line);
  }
  EXPECT_EQ(probeLines, (std::vector<std::string>{
                            "probe: created at 8 Hz",
                            "probe: dsp 8 connected 0 1",
                            "probe: bang after 1 vectors of 4",
                            "probe: dsp 8 connected 0 0",
                            "probe: dsp 16 connected 0 0",
                            "probe: bang after 4 vectors of 2",
                            "probe: freed after 5 vectors",
                        }));
  // The stored number stands in once the signal is off.
  EXPECT_EQ(outlet(out, 1), (std::vector<float>{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.25, 0.25, 0.25, 0.25, 0.25,
                                                0.25, 0.25, 0.25}));
}

TEST_F(MaxhostTest, SignalsCountFromTheFirstVectorAfterTheirConnection) {
  // Outlet 1 passes on its own vector, which is inlet 1's: the whole signal.
  // Outlet 0 shows what the object samples from inlet 0: the first sample.
  const auto out = samples(
      "0 ~ramp 0 1 8smp\n"
      "0 1: ~ramp 2 4 1s\n"
      "6smp 1: ~sine 1 2 0.5\n",
      {"--sr", "8", "--vs", "4", "--length", "16smp"});
  EXPECT_EQ(outlet(out, 0), (std::vector<float>{0, 0, 0, 0, 0.5, 0.5, 0.5, 0.5, 1, 1, 1, 1, 1, 1, 1, 1}));
  std::vector<float> expected = {2, 2.25, 2.5, 2.75, 3, 3.25, 3.5, 3.75};
  for (int n = 0; n < 8; ++n) expected.push_back(static_cast<float>(0.5 + 2 * std::sin(6.283185307179586 * (n / 8.0))));
  EXPECT_EQ(outlet(out, 1), expected);
}

TEST_F(MaxhostTest, AVectorSizeOfZeroAfterTimeZeroIsRefused) {
  // It would stop time: neither the rest of the signal nor the later events
  // could come. At time 0 it is --vs 0; a later !dsp at the same time may
  // undo it.
  Result stops = render("0 1\n8smp !dsp 8 0\n12smp 2\n", {"--sr", "8", "--length", "1s"});
  EXPECT_EQ(stops.status, 2) << stops.err;
  EXPECT_TRUE(hasLine(stops.err, "maxhost: " + file("t.score").string() +
                                     ":2: '0': a vector size of 0 after time 0 would stop time there (the signal "
                                     "and the events after it would never come; use !dsp HZ 0 at time 0, or --vs 0)"))
      << stops.err;
  EXPECT_EQ(
      outlet(samples("0 1\n8smp !dsp 8 0\n8smp !dsp 8 4\n12smp 2\n", {"--sr", "8", "--vs", "4", "--length", "16smp"}),
             0),
      (std::vector<float>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2}));
  Result atZero;
  EXPECT_TRUE(samples("0 !dsp 8 0\n", {"--sr", "8"}, &atZero).empty());
  EXPECT_TRUE(hasLine(atZero.err, "probe: freed after 100 vectors")) << atZero.err;
}

TEST_F(MaxhostTest, VectorSizeZeroCallsTheChainAHundredTimesAndWritesNothing) {
  Result r;
  const auto out = samples("0 5\n0 bang\n1 bang\n", {"--vs", "0"}, &r);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(hasLine(r.err, "probe: dsp 44100 connected 0 0")) << r.err;
  EXPECT_TRUE(hasLine(r.err, "probe: bang after 0 vectors of 0")) << r.err;
  EXPECT_TRUE(hasLine(r.err, "probe: freed after 100 vectors")) << r.err;
  EXPECT_EQ(r.err.find("bang after 100"), std::string::npos) << "time never passes: " << r.err;
}

// --- messages, arguments, console -------------------------------------------

TEST_F(MaxhostTest, MessagesReachTheirHandlersWithTypedAtoms) {
  Result r = render("0 poke 3 2.5 foo -inf 4294967296\n0 frobnicate 1 2\n0 1: bang\n0 dsp\n", {"--length", "64smp"});
  EXPECT_TRUE(hasLine(r.err, "probe: poke int 3 float 2.5 symbol float -inf float 4.2949673e+09")) << r.err;
  EXPECT_TRUE(hasLine(r.err, "error: probe~: no method for 'frobnicate'")) << r.err;
  EXPECT_TRUE(hasLine(r.err, "error: probe~: no method for 'dsp'")) << r.err;  // host only
  // The bang at inlet 1 made the fixture return its block with a wrong size.
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(hasLine(r.err, "maxhost: block of 64 bytes returned with size 65")) << r.err;
}

TEST_F(MaxhostTest, ConsoleLinesAreNeverCut) {
  const std::string selector = "x" + std::string(5000, 'y');
  Result r = render("0 " + selector + "\n", {"--length", "0"});
  EXPECT_TRUE(hasLine(r.err, "error: probe~: no method for '" + selector + "'")) << r.err.substr(0, 200);
}

TEST_F(MaxhostTest, FailedAllocationIsReportedByThePlugin) {
  Result r = render("", {"--fail-alloc", "1", "--length", "64smp"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(hasLine(r.err, "error: probe: out of memory")) << r.err;
  Result later = render("", {"--fail-alloc", "2", "--length", "64smp"});
  EXPECT_EQ(later.err.find("out of memory"), std::string::npos) << later.err;
}

TEST_F(MaxhostTest, CreationArgumentsAreCheckedAgainstTheClass) {
  Result one = render("", {"--arg", "-3.5", "--length", "0"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.err.find("warning"), std::string::npos) << one.err;
  Result bad = render("", {"--arg", "loud", "--arg", "2", "--length", "0"});
  EXPECT_EQ(bad.status, 0);
  EXPECT_TRUE(hasLine(bad.err, "maxhost: warning: creation argument 'loud' is not a number; ignored")) << bad.err;
  EXPECT_TRUE(hasLine(bad.err, "maxhost: warning: probe~ takes 1 creation argument; '2' ignored")) << bad.err;
}

// --- errors ---------------------------------------------------------------

TEST_F(MaxhostTest, BadScoresAndCommandLinesExitWithStatusTwo) {
  const std::string bad = score("0 bang\n\n0.5 ~sine fast\n", "bad.score");
  const std::string inlet = score("0 1\n1 7: 0.5\n", "inlet.score");
  // (Not "nul.score": on Windows that names the null device.)
  const std::string nul = score(std::string("0 bang\0\n", 8), "zero-byte.score");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"render", "--path", kFixtureDir, "probe~", bad}, "maxhost: " + bad + ":3: 'fast': expected a frequency"},
      {{"render", "--path", kFixtureDir, "probe~", inlet}, "maxhost: " + inlet + ":2: '7:': probe~ has 2 inlets"},
      {{"render", "--path", kFixtureDir, "probe~", "-"}, "maxhost: <stdin>:1: 'soon': not a time"},
      {{"render", "--path", kFixtureDir, "probe~", file("missing.score").string()},
       "maxhost: cannot read score " + file("missing.score").string() + ": No such file or directory"},
      {{"render", "--path", kFixtureDir, "probe~", dir_.string()},
       "maxhost: cannot read score " + dir_.string() + ": Is a directory"},
      {{"bench", "--path", kFixtureDir, "probe~", dir_.string()},
       "maxhost: cannot read score " + dir_.string() + ": Is a directory"},
      {{"render", "--path", kFixtureDir, "probe~", "--vs", "-1"}, "maxhost: --vs: '-1': not a vector size"},
      {{"render", "--path", kFixtureDir, "probe~", "--sr", "0"}, "maxhost: --sr: '0': not a sample rate"},
      {{"render", "--path", kFixtureDir, "probe~", "--length", "long"}, "maxhost: --length: 'long'"},
      {{"render", "--path", kFixtureDir, "probe~", "-o", file("x.mp3").string()}, "maxhost: -o: '"},
      {{"render", "--path", kFixtureDir, "probe~", "-o", ""}, "maxhost: -o: '': no file name"},
      {{"bench", "--path", kFixtureDir, "probe~", "--repeat", "0"}, "maxhost: --repeat: '0': from 1 to 1000"},
      {{"render", "--path", kFixtureDir, "probe~", "--gain", "loud"}, "maxhost: --gain: 'loud': not a gain"},
      {{"render", "--path", kFixtureDir, "probe~", "--gain", "1e6"}, "maxhost: --gain: '1e6': not a gain"},
      {{"render", "--path", kFixtureDir, "probe~", "--gain", "nan"}, "maxhost: --gain: 'nan': not a gain"},
      {{"render", "--path", kFixtureDir, "probe~", "--fail-alloc", "-1"},
       "maxhost: --fail-alloc: '-1': not an allocation number"},
      {{"render", "--path", kFixtureDir, "probe~", "--fail-alloc", "99999999999999999999"},
       "maxhost: --fail-alloc: '99999999999999999999': not an allocation number"},
      {{"render", "--path", kFixtureDir, "probe~", "--fail-alloc", "0"},
       "maxhost: --fail-alloc: '0': allocations count from 1"},
      {{"render", "--path", kFixtureDir, "probe~", nul}, "maxhost: " + nul + ":1: 'bang\\0': NUL byte"},
      {{"render", "--path", kFixtureDir, "probe~", "--loud"}, "maxhost: "},
      {{"render", "--path", kFixtureDir, "nothing~"}, "maxhost: no plug-in named 'nothing~'"},
      {{"frobnicate"}, "maxhost: "},
  };
  for (const auto& c : cases) {
    Result r = run(c.args, "soon bang\n");
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args) << r.err;
    ASSERT_FALSE(r.err.empty()) << ::testing::PrintToString(c.args);
    // The host's message is its last line (a plug-in may have printed first).
    EXPECT_EQ(linesOf(r.err).back().rfind(c.message, 0), 0u) << ::testing::PrintToString(c.args) << " gave: " << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST_F(MaxhostTest, AScoreBeyondTheBoundIsRefusedNotHeld) {
  // 16 MiB of comment and a line: refused as a file and on standard input,
  // as is an endless device (natively: /dev/zero), each with status 2 and
  // its reason instead of a host that runs out of memory.
  const std::string big = std::string(size_t{16} << 20, '#') + "\n0 bang\n";
  const std::string path = score(big, "big.score");
  const std::string limit = ": more than 16 MiB (a score is text)";
  struct Case {
    std::string source, input, message;
  };
  std::vector<Case> cases = {{path, "", "maxhost: cannot read score " + path + limit},
                             {"-", big, "maxhost: cannot read score from standard input" + limit}};
  if (kSuffix == ".so") cases.push_back({"/dev/zero", "", "maxhost: cannot read score /dev/zero" + limit});
  for (const auto& c : cases) {
    Result r = run({"render", "--path", kFixtureDir, "probe~", c.source, "-o", file("out.wav").string()}, c.input);
    EXPECT_EQ(r.status, 2) << c.source << ": " << r.err;
    EXPECT_TRUE(hasLine(r.err, c.message)) << c.source << ": " << r.err;
    EXPECT_FALSE(fs::exists(file("out.wav"))) << c.source;
  }
  // Just under the bound is a score like any other.
  const std::string fits = std::string((size_t{16} << 20) - 8, '#') + "\n0 bang\n";
  Result r = render(fits, {"--length", "64smp"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MaxhostTest, DosDeviceNamesAreRefusedOnWindows) {
  // Elsewhere these are file names like any other (the rule itself is in
  // PlatformTest.cpp).
  if (kSuffix != ".mxe") GTEST_SKIP() << "a device name is a file name here";
  const std::string why = "the name is a device's on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9), not a file";
  const std::string nul = score("0 bang\n", "nul.score");
  const std::string aux = score("0 bang\n", "Aux.score");
  const std::string out = file("nul.wav").string();
  const std::string raw = file("COM1.f32").string();
  const std::string plugin = file("nul" + kSuffix).string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"render", "--path", kFixtureDir, "probe~", nul}, "maxhost: cannot read score " + nul + ": " + why},
      {{"render", "--path", kFixtureDir, "probe~", aux}, "maxhost: cannot read score " + aux + ": " + why},
      {{"bench", "--path", kFixtureDir, "probe~", nul}, "maxhost: cannot read score " + nul + ": " + why},
      {{"render", "--path", kFixtureDir, "probe~", "-o", out}, "maxhost: -o: '" + out + "': " + why},
      {{"render", "--path", kFixtureDir, "probe~", "-o", raw}, "maxhost: -o: '" + raw + "': " + why},
      {{"info", plugin}, "maxhost: " + plugin + " is not a plug-in file: " + why},
      {{"render", "--path", kFixtureDir, "con"}, "maxhost: con is not a plug-in file: " + why},
  };
  for (const auto& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args) << r.err;
    EXPECT_TRUE(hasLine(r.err, c.message)) << ::testing::PrintToString(c.args) << " gave: " << r.err;
  }
}

TEST_F(MaxhostTest, HelpVersionAndSuggestions) {
  Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* line : {"  --length DUR   signal to compute: 2, 2s, 250ms, 88200smp (default: to the",
                           "  -o FILE        render: FILE.wav (32-bit float), FILE.f32 (raw), - (stdout)",
                           "Exit status: 0 done, 1 could not run or write, 2 bad command line, score or"}) {
    EXPECT_TRUE(hasLine(help.out, line)) << line << " missing from\n" << help.out;
  }
  Result version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("maxhost ", 0), 0u) << version.out;
  EXPECT_EQ(linesOf(version.out).size(), 1u) << version.out;

  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"rendr", "probe~"}, "maxhost: unknown command 'rendr'; did you mean 'render'?"},
      {{"bnech"}, "maxhost: unknown command 'bnech'; did you mean 'bench'?"},
      {{"frobnicate"}, "maxhost: unknown command 'frobnicate'"},
      {{"render", "probe~", "--lenght", "2"}, "maxhost: render: unknown option '--lenght'; did you mean '--length'?"},
      {{"bench", "probe~", "--instance=3"}, "maxhost: bench: unknown option '--instance'; did you mean '--instances'?"},
      {{"render", "probe~", "--loudness", "3"}, "maxhost: render: unknown option '--loudness'"},
      // The parser's own findings, in the same voice.
      {{"render", "probe~", "-o", "a.wav", "--out", "b.wav"}, "maxhost: --out: given 2 times (it takes one)"},
      {{"render", "probe~", "--sr"}, "maxhost: --sr: expected HZ after it"},
      {{"render"}, "maxhost: render: no PLUGIN given (write maxhost render PLUGIN [SCORE] [options])"},
      {{"info", "probe~", "extra"}, "maxhost: info: 'extra': one word too many (write maxhost info PLUGIN)"},
      {{"render", "probe~", "s.score", "-q"}, "maxhost: render: unknown option '-q'"},
      {{"bench", "probe~", "--instances", "many"}, "maxhost: --instances: 'many': not a whole number"},
      {{"render", "--path", kFixtureDir, "--length", "1e309", "probe~"}, "maxhost: --length: '1e309': too long"},
  };
  for (const auto& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args);
    EXPECT_TRUE(hasLine(r.err, c.line)) << ::testing::PrintToString(c.args) << " gave: " << r.err;
  }
  // A mistyped object name too, among the plug-ins of the folders looked in.
  Result typo = run({"render", "--path", kFixtureDir, "prboe~"});
  EXPECT_EQ(typo.status, 2);
  const std::string line = linesOf(typo.err).empty() ? "" : linesOf(typo.err).back();
  EXPECT_EQ(line.rfind("maxhost: no plug-in named 'prboe~' (looked for prboe~" + kSuffix + " in: " + kFixtureDir, 0),
            0u)
      << typo.err;
  const std::string meant = "; did you mean 'probe~'?";
  EXPECT_TRUE(line.size() > meant.size() && line.substr(line.size() - meant.size()) == meant) << typo.err;
}

// --- info -----------------------------------------------------------------

TEST_F(MaxhostTest, InfoDescribesTheClass) {
  Result r = run({"info", "--path", kFixtureDir, "probe~"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"object: probe~", "signal class: yes", "creation arguments: one optional float", "inlets: 2",
                           "outlets: 2", "  dsp (from the host)", "  assist (from the host)", "  poke (list)",
                           "  float", "  int", "  bang", "  inlet 0: control sampled once per vector",
                           "  inlet 1: (none)", "  outlet 0: inlet 0's control value", "  outlet 1: (none)"}) {
    EXPECT_TRUE(hasLine(r.out, line)) << line << " missing from\n" << r.out;
  }
  EXPECT_TRUE(hasLine(r.err, "probe: freed after 0 vectors")) << r.err;

  // A full path works as well as a name.
  Result byPath = run({"info", kFixtureDir + "/probe~" + kSuffix});
  EXPECT_EQ(byPath.status, 0) << byPath.err;
  EXPECT_EQ(byPath.out.substr(byPath.out.find("inlets:")), r.out.substr(r.out.find("inlets:")));
}

TEST_F(MaxhostTest, InfoOfAFileThatIsNotAPluginExitsWithStatusTwo) {
  std::ofstream(file("notes.so")) << "not a library\n";
  struct Case {
    std::string path;
    std::string why;
  };
  // A copy of the probe marked as built for another machine (AArch64).
  std::string other = readFile(kFixtureDir + "/probe~" + kSuffix);
  ASSERT_GT(other.size(), 1024u);
  if (kSuffix == ".so") {
    other[18] = '\xb7', other[19] = '\0';  // e_machine
  } else {
    const size_t pe = static_cast<unsigned char>(other[0x3c]) | static_cast<unsigned char>(other[0x3d]) << 8;
    other[pe + 4] = '\x64', other[pe + 5] = '\xaa';  // Machine
  }
  std::ofstream(file("other~" + kSuffix), std::ios::binary) << other;
  const Case cases[] = {
      {file("notes.so").string(), "cannot load"},
      {kFixtureDir + "/nomain~" + kSuffix, "exports no main routine"},
      {kFixtureDir + "/noclass~" + kSuffix, "registered no class"},
      {kFixtureDir + "/datamain~" + kSuffix, "is not a plug-in: it exports no main routine ('main' is data)"},
      {file("other~" + kSuffix).string(), " is not a plug-in for this machine: it is built for "},
      {dir_.string(), " is not a plug-in file: it is a folder"},
  };
  for (const auto& c : cases) {
    Result r = run({"info", c.path});
    EXPECT_EQ(r.status, 2) << c.path;
    EXPECT_EQ(r.err.rfind("maxhost: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }

  if (kSuffix == ".so") {
    // What only a native build meets: a link that loops, a FIFO (opening
    // one would wait for a writer for ever).
    fs::create_symlink(file("loop2~.so"), file("loop1~.so"));
    fs::create_symlink(file("loop1~.so"), file("loop2~.so"));
    Result loop = run({"info", file("loop1~.so").string()});
    EXPECT_EQ(loop.status, 2);
    EXPECT_TRUE(hasLine(loop.err, "maxhost: cannot open plug-in file " + file("loop1~.so").string() +
                                      ": Too many levels of symbolic links"))
        << loop.err;
    ASSERT_EQ(mkfifo(file("fifo~.so").c_str(), 0600), 0);
    Result fifo = run({"info", file("fifo~.so").string()});
    EXPECT_EQ(fifo.status, 2);
    EXPECT_TRUE(hasLine(fifo.err, "maxhost: " + file("fifo~.so").string() +
                                      " is not a plug-in file: not a regular file (a FIFO, a device or a socket)"))
        << fifo.err;
  }

  // A plug-in cut short is refused before the loader maps it (which would
  // end in a bus error).
  const std::string whole = readFile(kFixtureDir + "/probe~" + kSuffix);
  ASSERT_GT(whole.size(), 5000u);
  for (size_t size : {size_t{10}, size_t{1000}, size_t{5000}, whole.size() / 2, whole.size() - 1}) {
    const std::string path = file("cut~" + kSuffix).string();
    std::ofstream(path, std::ios::binary) << whole.substr(0, size);
    Result r = run({"info", path});
    EXPECT_EQ(r.status, 2) << size << ": " << r.err;
    EXPECT_EQ(
        r.err.rfind("maxhost: " + path + " is not a plug-in (truncated file: " + std::to_string(size) + " bytes", 0),
        0u)
        << size << ": " << r.err;
  }
}

TEST_F(MaxhostTest, AFileInTheCurrentFolderIsLoadedAsThatFile) {
  // The loader would search its library path for a name without a folder.
  Result here = runIn(kFixtureDir, {"info", "probe~" + kSuffix});
  EXPECT_EQ(here.status, 0) << here.err;
  EXPECT_TRUE(hasLine(here.out, "object: probe~")) << here.out;
  // Such a file comes before the folders: one that is not a plug-in says so.
  std::ofstream(file("probe~"), std::ios::binary) << "";
  Result shadow = runIn(dir_, {"info", "--path", kFixtureDir, "probe~"});
  EXPECT_EQ(shadow.status, 2);
  const std::string line = linesOf(shadow.err).empty() ? "" : linesOf(shadow.err).back();
  EXPECT_EQ(line.rfind("maxhost: cannot load .", 0), 0u) << shadow.err;
  const std::string hint = " (a file of that name in the current folder comes before the plug-in folders)";
  EXPECT_TRUE(line.size() > hint.size() && line.substr(line.size() - hint.size()) == hint) << shadow.err;
  // A folder of that name does not.
  fs::remove(file("probe~"));
  fs::create_directory(file("probe~"));
  EXPECT_EQ(runIn(dir_, {"info", "--path", kFixtureDir, "probe~"}).status, 0);
}

TEST_F(MaxhostTest, AnOutputThatIsAnInputIsRefused) {
  // The mapped plug-in would be truncated under the host (a bus error, and
  // an empty plug-in file); the score would be lost.
  const std::string plugin = readFile(kFixtureDir + "/probe~" + kSuffix);
  std::ofstream(file("probe~.wav"), std::ios::binary) << plugin;
  const std::string text = score("0 1\n", "s.wav");
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"render", file("probe~.wav").string(), "-o", file("probe~.wav").string()},
       "maxhost: -o: '" + file("probe~.wav").string() + "' is the plug-in file " + file("probe~.wav").string() +
           " (write the samples elsewhere)"},
      {{"render", "--path", kFixtureDir, "probe~", text, "-o", text},
       "maxhost: -o: '" + text + "' is the score " + text + " (write the samples elsewhere)"},
  };
  for (const auto& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(hasLine(r.err, c.line)) << r.err;
  }
  EXPECT_EQ(readFile(file("probe~.wav")), plugin);
  EXPECT_EQ(readFile(text), "0 1\n");
  if (kSuffix == ".so") {
    // Another name for the same file is the same file.
    fs::create_hard_link(file("probe~.wav"), file("also.wav"));
    Result linked = run({"render", file("probe~.wav").string(), "-o", file("also.wav").string()});
    EXPECT_EQ(linked.status, 2) << linked.err;
    EXPECT_EQ(readFile(file("probe~.wav")), plugin);
  }
}

// --- bench ----------------------------------------------------------------

TEST_F(MaxhostTest, BenchPrintsParseableFiguresLast) {
  const std::string text = score("0 1: ~sine 440\n");
  Result r =
      run({"bench", "--path", kFixtureDir, "probe~", text, "--length", "0.5", "--instances", "3", "--repeat", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, double> figures;
  for (const auto& line : linesOf(r.out)) {
    const size_t colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    size_t used = 0;
    figures[line.substr(0, colon)] = std::stod(line.substr(colon + 2), &used);
    EXPECT_EQ(used, line.size() - colon - 2) << line;
  }
  EXPECT_EQ(figures["instances"], 3);
  EXPECT_EQ(figures["repeats"], 4);
  EXPECT_LE(figures["ns_per_sample_min"], figures["ns_per_sample"]);
  EXPECT_LE(figures["ns_per_sample"], figures["ns_per_sample_max"]);
  // The ~sine is the host's work (a sin() per sample), not the object's,
  // which only hands on its vector.
  EXPECT_GT(figures["host_ns_per_sample"], figures["ns_per_sample"]);
  EXPECT_EQ(figures["timed_samples"], 22080);         // 22050 rounded up to vectors of 64
  EXPECT_GE(figures["bytes_per_instance"], 64 + 16);  // the block and at least the record
  for (const char* name : {"ns_per_sample", "realtime_factor"}) {
    EXPECT_GT(figures[name], 0) << name;
    EXPECT_TRUE(std::isfinite(figures[name])) << name;
  }
  EXPECT_EQ(figures["instances_per_core"], std::floor(figures["realtime_factor"]));
  EXPECT_EQ(linesOf(r.out).back().rfind("instances_per_core: ", 0), 0u);
  // Three creations and three frees in each of the four runs, none leaking.
  size_t freed = 0;
  for (const auto& line : linesOf(r.err)) freed += line == "probe: freed after 345 vectors";
  EXPECT_EQ(freed, 12u) << r.err;

  Result tail = run({"bench", "--path", kFixtureDir, "probe~", text, "--length", "1000smp", "--from", "500smp"});
  ASSERT_EQ(tail.status, 0) << tail.err;
  EXPECT_TRUE(hasLine(tail.out, "timed_samples: 512")) << tail.out;  // vectors from 512 to 1024

  Result nothing = run({"bench", "--path", kFixtureDir, "probe~", "--length", "100smp", "--from", "1s"});
  EXPECT_EQ(nothing.status, 2);
  EXPECT_TRUE(nothing.out.empty());
}

}  // namespace
