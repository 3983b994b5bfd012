// The float WAV / RF64 writer.
#include "FloatWavFile.h"

#include <string.h>

#include <cerrno>

#include "Platform.h"

namespace maxhost {
namespace {

constexpr uint16_t kFormatIeeeFloat = 3;
constexpr uint16_t kBitsPerSample = 32;
constexpr uint32_t kFmtBytes = 18;  // with cbSize, 0: no extension follows
constexpr uint32_t kDs64Bytes = 28;
constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;  // RF64: see ds64

// Where the sizes sit, in the RIFF form and in the RF64 form.
constexpr long kRiffSizeAt = 4;
// The RIFF offsets follow the order of writeHeader(): 12 bytes of RIFF, size and WAVE, then 8 + 18
// of "fmt ", put the "fact" tag at 38 and its value at 46; the data size follows at 54 and the
// samples at 58.
constexpr long kRiffFactFramesAt = 46;
constexpr long kRiffDataSizeAt = 54;
constexpr uint64_t kRiffHeaderBytes = 58;
// The ds64 chunk starts at 12, so its first value lies at 20, after tag and size.
constexpr long kDs64RiffSizeAt = 20;
constexpr long kDs64DataSizeAt = 28;
constexpr long kDs64FramesAt = 36;
constexpr uint64_t kRf64HeaderBytes = kRiffHeaderBytes + 8 + kDs64Bytes;

}  // namespace

// Drops a file still open, without patching its sizes. The form is fixed here from the planned
// length; dividing the threshold avoids overflowing a product. With stereo frames of 8 bytes and a
// threshold of 100, 12 frames stay RIFF and 13 become RF64. `channels` must not be 0, as it
// divides.
bool FloatWavFile::open(const char* path, int channels, uint32_t rate, uint64_t plannedFrames, uint64_t rf64Above) {
  abandon();
  error_ = 0;
  frames_ = 0;
  channels_ = static_cast<uint32_t>(channels);
  const uint64_t frameBytes = uint64_t{channels_} * 4;
  rf64_ = plannedFrames > rf64Above / frameBytes;
  maxDataBytes_ = rf64_ ? UINT64_MAX : kRiffDataLimit;
  file_ = fopen(path, "wb");
  if (file_ == nullptr) {
    error_ = errno;
    return false;
  }
  seekable_ = isRegularFile(file_);
  sizesWrittenAtBytes_ = 0;
  writeHeader(rate);
  return error_ == 0;
}

void FloatWavFile::writeHeader(uint32_t rate) {
  const uint32_t frameBytes = channels_ * 4;
  tag(rf64_ ? "RF64" : "RIFF");
  put32(rf64_ ? kUnknownSize : 0);  // RIFF size, filled in at the end
  tag("WAVE");
  if (rf64_) {
    tag("ds64");
    put32(kDs64Bytes);
    put64(0);  // RIFF size
    put64(0);  // data size
    put64(0);  // frames
    put32(0);  // no table of further chunk sizes
  }
  tag("fmt ");
  put32(kFmtBytes);
  put16(kFormatIeeeFloat);
  put16(static_cast<uint16_t>(channels_));
  put32(rate);
  put32(rate * frameBytes);
  put16(static_cast<uint16_t>(frameBytes));
  put16(kBitsPerSample);
  put16(0);  // cbSize
  tag("fact");
  put32(4);
  put32(rf64_ ? kUnknownSize : 0);  // frames, filled in at the end
  tag("data");
  put32(rf64_ ? kUnknownSize : 0);  // data size, filled in at the end
}

void FloatWavFile::writeFrames(const float* interleaved, uint64_t frames) {
  if (file_ == nullptr || error_ != 0 || frames == 0) return;
  const uint64_t count = frames * channels_;
  if ((frames_ + frames) * channels_ * 4 > maxDataBytes_) {
    fail(EFBIG);  // more than the header can count: never a header that lies
    return;
  }
  littleEndian(interleaved, static_cast<size_t>(count), buffer_);
  bytes(buffer_.data(), buffer_.size());
  if (error_ != 0) return;
  // Counted only after the whole block went out, so the sizes never include a failed write.
  frames_ += frames;
  const uint64_t dataBytes = frames_ * channels_ * 4;
  if (seekable_ && dataBytes - sizesWrittenAtBytes_ >= kSizesEveryBytes) {
    // The data reaches the file before a header that counts it.
    if (fflush(file_) != 0) fail(errno);
    writeSizes();
    // writeSizes() leaves the position inside the header; without this seek the next block would
    // overwrite what follows there.
    if (error_ == 0 && fseek(file_, 0, SEEK_END) != 0) fail(errno);
    if (fflush(file_) != 0) fail(errno);
  }
}

// The RIFF size leaves out the first 8 bytes of the file: 100 stereo frames are 800 data bytes,
// giving 58 - 8 + 800 = 850. In RF64 only the ds64 values change; the 32-bit fields keep
// kUnknownSize.
void FloatWavFile::writeSizes() {
  const uint64_t dataBytes = frames_ * channels_ * 4;
  if (rf64_) {
    patch64(kDs64RiffSizeAt, kRf64HeaderBytes - 8 + dataBytes);
    patch64(kDs64DataSizeAt, dataBytes);
    patch64(kDs64FramesAt, frames_);
  } else {
    patch32(kRiffSizeAt, static_cast<uint32_t>(kRiffHeaderBytes - 8 + dataBytes));
    patch32(kRiffFactFramesAt, static_cast<uint32_t>(frames_));
    patch32(kRiffDataSizeAt, static_cast<uint32_t>(dataBytes));
  }
  sizesWrittenAtBytes_ = dataBytes;
}

// Shifts give the same byte order on every host: 1.0f, 0x3F800000, becomes 00 00 80 3F.
void FloatWavFile::littleEndian(const float* samples, size_t count, std::vector<unsigned char>& out) {
  out.resize(count * 4);
  for (size_t i = 0; i < count; ++i) {
    uint32_t v;
    memcpy(&v, &samples[i], 4);
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<unsigned char>(v >> (8 * b));
  }
}

// Closes the file even after an error, and a failed close counts as one, since buffered data may
// still be lost there. A further call just repeats the result.
bool FloatWavFile::finish() {
  if (file_ == nullptr) return error_ == 0;
  if (error_ == 0) {
    if (fflush(file_) != 0) fail(errno);
    writeSizes();
    if (fflush(file_) != 0) fail(errno);
  }
  if (fclose(file_) != 0) fail(errno);
  file_ = nullptr;
  return error_ == 0;
}

void FloatWavFile::abandon() {
  if (file_ == nullptr) return;
  fclose(file_);
  file_ = nullptr;
}

// Keeps the first error, the cause of later ones; an errno of 0 becomes EIO because 0 in error_
// means success.
void FloatWavFile::fail(int why) {
  if (error_ == 0) error_ = why != 0 ? why : EIO;
}

void FloatWavFile::tag(const char* fourCc) { bytes(fourCc, 4); }

void FloatWavFile::put16(uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  bytes(b, 2);
}

void FloatWavFile::put32(uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  bytes(b, 4);
}

void FloatWavFile::put64(uint64_t v) {
  put32(static_cast<uint32_t>(v));
  put32(static_cast<uint32_t>(v >> 32));
}

// Does nothing once an error is set, so header and patch code need not check after each call.
void FloatWavFile::bytes(const void* data, size_t n) {
  if (error_ != 0) return;
  if (fwrite(data, 1, n, file_) != n) fail(errno);
}

void FloatWavFile::patch32(long at, uint32_t v) {
  // After a failed seek put32() writes nothing, so the value cannot land at the wrong place.
  if (error_ == 0 && fseek(file_, at, SEEK_SET) != 0) fail(errno);
  put32(v);
}

void FloatWavFile::patch64(long at, uint64_t v) {
  if (error_ == 0 && fseek(file_, at, SEEK_SET) != 0) fail(errno);
  put64(v);
}

}  // namespace maxhost
