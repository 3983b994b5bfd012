// Replays every saved fuzzer finding (regressions/<plugin>/) and the seed
// programs (seeds/<plugin>/) through the same session the fuzzers use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "StageSession.h"
#include "facts/InstrumentFacts.h"
#include "tests/support/TestHost.h"

namespace {

std::vector<std::filesystem::path> programs(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = std::filesystem::path(STAGE_SOURCE_DIR) / folder;
  if (!std::filesystem::exists(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class Replay : public ::testing::TestWithParam<facts::Instrument> {};

TEST_P(Replay, SavedProgramsPass) {
  const std::string name = GetParam().stem;
  std::string error;
  stage::Session session(testhost::pluginPath(GetParam().object), error);
  ASSERT_TRUE(error.empty()) << error;
  size_t count = 0;
  for (const char* folder : {"regressions/", "seeds/"}) {
    for (const auto& path : programs(folder + name)) {
      std::ifstream in(path, std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(session.run(bytes.data(), bytes.size()), "") << path;
      ++count;
    }
  }
  // The empty program still creates, recovers and frees an instance.
  EXPECT_EQ(session.run(nullptr, 0), "");
  RecordProperty("programs", static_cast<int>(count));
}

// Operands are read in program order whatever the compiler: the fuzzers
// (clang) and the replays (gcc) must decode a saved finding alike.
TEST(Decode, OperandsInProgramOrder) {
  std::string error;
  stage::Session session(testhost::pluginPath("dripple~"), error);
  ASSERT_TRUE(error.empty()) << error;
  session.tracing = true;
  const uint8_t program[] = {stage::kOpDsp, 26, 0x01, 0x02, stage::kOpAssist, 1, 2};
  EXPECT_EQ(session.run(program, sizeof program), "");
  EXPECT_EQ(session.trace, "program of 7 bytes\ncreate\ndsp 44100 513\nassist 1 2\nrecover\n");
}

INSTANTIATE_TEST_SUITE_P(Plugins, Replay, ::testing::ValuesIn(facts::all()),
                         [](const auto& info) { return std::string(info.param.stem); });

}  // namespace
