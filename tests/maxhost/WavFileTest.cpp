// The WAV writer: its header, byte by byte, in the RIFF and the RF64 form,
// and the file read back through libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FloatWavFile.h"

namespace fs = std::filesystem;
using maxhost::FloatWavFile;

namespace {

std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}
uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
uint64_t le64(const std::string& b, size_t at) { return le32(b, at) | uint64_t{le32(b, at + 4)} << 32; }

class WavFileTest : public ::testing::Test {
 protected:
  fs::path path_ = fs::temp_directory_path() / ("wavfile-test-" + std::to_string(getpid()) + ".wav");
  void TearDown() override { fs::remove(path_); }

  // Three frames of two channels, written in two calls.
  std::string write(uint64_t rf64Above) {
    FloatWavFile wav;
    EXPECT_TRUE(wav.open(path_.c_str(), 2, 48000, 3, rf64Above));
    const float first[4] = {0.5f, -0.25f, 1e9f, -0.0f};
    const float second[2] = {2.0f, -3.0f};
    wav.writeFrames(first, 2);
    wav.writeFrames(second, 1);
    EXPECT_TRUE(wav.finish());
    return bytesOf(path_);
  }

  void expectSamplesReadBack(int format) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path_.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, format | SF_FORMAT_FLOAT);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.frames, 3);
    std::vector<float> back(6);
    EXPECT_EQ(sf_readf_float(f, back.data(), 3), 3);
    // libsndfile found nothing to complain about in the header.
    char log[4096] = {0};
    sf_command(f, SFC_GET_LOG_INFO, log, sizeof log);
    EXPECT_EQ(std::string(log).find("arn"), std::string::npos) << log;  // "Warning", "warn"
    sf_close(f);
    EXPECT_EQ(back, (std::vector<float>{0.5f, -0.25f, 1e9f, -0.0f, 2.0f, -3.0f}));
    EXPECT_TRUE(std::signbit(back[3]));
  }
};

// The fields both forms share, from the "fmt " chunk at `fmt` on.
void expectFmtFactData(const std::string& b, size_t fmt, uint32_t factFrames, uint32_t dataSize) {
  EXPECT_EQ(b.substr(fmt, 4), "fmt ");
  EXPECT_EQ(le32(b, fmt + 4), 18u);      // with cbSize
  EXPECT_EQ(le16(b, fmt + 8), 3);        // IEEE float
  EXPECT_EQ(le16(b, fmt + 10), 2);       // channels
  EXPECT_EQ(le32(b, fmt + 12), 48000u);  // rate
  EXPECT_EQ(le32(b, fmt + 16), 48000u * 8u);
  EXPECT_EQ(le16(b, fmt + 20), 8);   // block align
  EXPECT_EQ(le16(b, fmt + 22), 32);  // bits
  EXPECT_EQ(le16(b, fmt + 24), 0);   // cbSize
  EXPECT_EQ(b.substr(fmt + 26, 4), "fact");
  EXPECT_EQ(le32(b, fmt + 30), 4u);
  EXPECT_EQ(le32(b, fmt + 34), factFrames);
  EXPECT_EQ(b.substr(fmt + 38, 4), "data");
  EXPECT_EQ(le32(b, fmt + 42), dataSize);
}

TEST_F(WavFileTest, RiffHeaderHasAnExtensibleFmtChunkAFactChunkAndNothingElse) {
  const std::string b = write(FloatWavFile::kRiffDataLimit);
  ASSERT_EQ(b.size(), 58u + 24u);
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(b, 4), b.size() - 8);
  EXPECT_EQ(b.substr(8, 4), "WAVE");
  expectFmtFactData(b, 12, 3, 24);
  expectSamplesReadBack(SF_FORMAT_WAV);
  // No timestamp or other varying field: the same samples, the same bytes.
  EXPECT_EQ(write(FloatWavFile::kRiffDataLimit), b);
}

TEST_F(WavFileTest, Rf64CarriesTheSizesInItsDs64Chunk) {
  const std::string b = write(0);
  ASSERT_EQ(b.size(), 94u + 24u);
  EXPECT_EQ(b.substr(0, 4), "RF64");
  EXPECT_EQ(le32(b, 4), 0xFFFFFFFFu);
  EXPECT_EQ(b.substr(8, 4), "WAVE");
  EXPECT_EQ(b.substr(12, 4), "ds64");
  EXPECT_EQ(le32(b, 16), 28u);
  EXPECT_EQ(le64(b, 20), b.size() - 8);
  EXPECT_EQ(le64(b, 28), 24u);
  EXPECT_EQ(le64(b, 36), 3u);
  EXPECT_EQ(le32(b, 44), 0u);
  expectFmtFactData(b, 48, 0xFFFFFFFFu, 0xFFFFFFFFu);
  expectSamplesReadBack(SF_FORMAT_RF64);
}

}  // namespace
