// 32-bit float WAV files for builds without libsndfile (the Windows cross
// build, whose compiler has none). The plain IEEE-float layout: RIFF/WAVE, a
// 16-byte fmt chunk (format 3), a fact chunk with the frame count, then the
// interleaved samples; the sizes are filled in when the file is closed.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace maxhost {

class FloatWavFile {
 public:
  FloatWavFile() = default;
  FloatWavFile(const FloatWavFile&) = delete;
  FloatWavFile& operator=(const FloatWavFile&) = delete;
  ~FloatWavFile() { close(); }

  // False when the file cannot be created (errno says why).
  bool open(const char* path, int channels, int rate) {
    file_ = fopen(path, "wb");
    if (file_ == nullptr) return false;
    channels_ = static_cast<uint32_t>(channels);
    frames_ = 0;
    failed_ = false;
    writeHeader(static_cast<uint32_t>(rate));
    return !failed_;
  }

  bool isOpen() const { return file_ != nullptr; }

  void writeFrames(const float* interleaved, uint64_t frames) {
    const uint64_t count = frames * channels_;
    for (uint64_t i = 0; i < count; ++i) {
      uint32_t bits;
      memcpy(&bits, &interleaved[i], 4);
      put32(bits);
    }
    frames_ += frames;
  }

  // Fills in the sizes and closes; false if any write failed or the data
  // outgrew what a RIFF size field can count.
  bool close() {
    if (file_ == nullptr) return true;
    const uint64_t dataBytes = frames_ * channels_ * 4;
    if (dataBytes > kMaxDataBytes) failed_ = true;
    if (!failed_) {
      patch(kRiffSizeAt, static_cast<uint32_t>(kHeaderBytes - 8 + dataBytes));
      patch(kFactFramesAt, static_cast<uint32_t>(frames_));
      patch(kDataSizeAt, static_cast<uint32_t>(dataBytes));
    }
    if (fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
  }

 private:
  static constexpr uint16_t kFormatIeeeFloat = 3;
  static constexpr uint16_t kBitsPerSample = 32;
  static constexpr long kRiffSizeAt = 4;
  static constexpr long kFactFramesAt = 44;
  static constexpr long kDataSizeAt = 52;
  static constexpr uint64_t kHeaderBytes = 56;
  static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8);

  void writeHeader(uint32_t rate) {
    const uint32_t frameBytes = channels_ * 4;
    tag("RIFF");
    put32(0);  // RIFF size, filled in at close
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(kFormatIeeeFloat);
    put16(static_cast<uint16_t>(channels_));
    put32(rate);
    put32(rate * frameBytes);
    put16(static_cast<uint16_t>(frameBytes));
    put16(kBitsPerSample);
    tag("fact");
    put32(4);
    put32(0);  // frame count, filled in at close
    tag("data");
    put32(0);  // data size, filled in at close
  }

  void tag(const char* fourCc) {
    if (fwrite(fourCc, 1, 4, file_) != 4) failed_ = true;
  }
  void put16(uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    if (fwrite(b, 1, 2, file_) != 2) failed_ = true;
  }
  void put32(uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    if (fwrite(b, 1, 4, file_) != 4) failed_ = true;
  }
  void patch(long at, uint32_t v) {
    if (fseek(file_, at, SEEK_SET) != 0) {
      failed_ = true;
      return;
    }
    put32(v);
  }

  FILE* file_ = nullptr;
  uint32_t channels_ = 0;
  uint64_t frames_ = 0;
  bool failed_ = false;
};

}  // namespace maxhost
