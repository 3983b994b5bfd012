// 32-bit IEEE-float WAV files, written the same way on every platform so
// that equal renders give equal bytes:
//   RIFF/WAVE, an 18-byte "fmt " chunk (format 3, cbSize 0), a "fact" chunk
//   with the frame count, then "data" with the interleaved samples.
// No timestamp and no other chunk. Where the data would pass what the 32-bit
// RIFF size fields can count, the file is RF64 instead: "RF64" in place of
// "RIFF", a "ds64" chunk with the 64-bit sizes before "fmt ", and the 32-bit
// sizes set to 0xFFFFFFFF. The form is chosen when the file is opened, from
// the number of frames planned; the sizes are filled in when it is finished,
// and in a regular file also every kSizesEveryBytes of data on the way, so
// that a run killed outright still leaves a header that counts no more than
// the file holds.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <vector>

namespace maxhost {

class FloatWavFile {
 public:
  // Largest data size of a RIFF file: its size field counts the header too.
  static constexpr uint64_t kRiffDataLimit = 0xFFFFFFFFull - 50;
  // Data written between two updates of the sizes: 4 MiB, about 24 s of one
  // channel at 44.1 kHz, 3 s of two at 192 kHz.
  static constexpr uint64_t kSizesEveryBytes = uint64_t{4} << 20;

  FloatWavFile() = default;
  FloatWavFile(const FloatWavFile&) = delete;
  FloatWavFile& operator=(const FloatWavFile&) = delete;
  ~FloatWavFile() { abandon(); }

  // Creates the file for at most `plannedFrames` frames; false when it
  // cannot be created (error() says why). `rf64Above` is the data size in
  // bytes beyond which the file is RF64 (lowered by tests only).
  bool open(const char* path, int channels, uint32_t rate, uint64_t plannedFrames, uint64_t rf64Above = kRiffDataLimit);
  bool isOpen() const { return file_ != nullptr; }
  bool isRf64() const { return rf64_; }

  // Appends frames of `channels` interleaved samples. After a failed write
  // nothing more is written.
  void writeFrames(const float* interleaved, uint64_t frames);
  // `count` samples as little-endian 32-bit floats, into `out` (resized).
  static void littleEndian(const float* samples, size_t count, std::vector<unsigned char>& out);
  // Fills in the sizes for the frames written and closes; false if any
  // write failed (error() says why).
  bool finish();
  // Closes without filling in the sizes.
  void abandon();

  uint64_t frames() const { return frames_; }
  // The errno of the first failure, or 0.
  int error() const { return error_; }

 private:
  void writeHeader(uint32_t rate);
  // The sizes for the frames written so far, written into the header.
  void writeSizes();
  void tag(const char* fourCc);
  void put16(uint16_t v);
  void put32(uint32_t v);
  void put64(uint64_t v);
  void bytes(const void* data, size_t n);
  void patch32(long at, uint32_t v);
  void patch64(long at, uint64_t v);
  void fail(int why);

  FILE* file_ = nullptr;
  uint32_t channels_ = 0;
  uint64_t frames_ = 0;
  uint64_t maxDataBytes_ = 0;
  bool rf64_ = false;
  bool seekable_ = false;             // a regular file: the sizes can be updated on the way
  uint64_t sizesWrittenAtBytes_ = 0;  // data bytes the header counted last
  int error_ = 0;
  std::vector<unsigned char> buffer_;
};

}  // namespace maxhost
