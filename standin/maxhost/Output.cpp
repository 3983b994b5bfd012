// The output writers: WAV, raw floats, standard output.
#include "Output.h"

#include <string.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <filesystem>

#include "Commands.h"
#include "Platform.h"

namespace fs = std::filesystem;

namespace maxhost {
namespace {

// ".WAV" is a WAV file too.
std::string extensionOf(const std::string& target) {
  std::string ext = fs::path(target).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string kindError(const std::string& target) {
  return "-o: '" + target + "': write FILE.wav, FILE.f32 or - (raw to standard output)";
}

}  // namespace

Output::Output(const std::string& target, int channels, double rate) : target_(target), channels_(channels) {
  if (target.empty()) return;
  const std::string ext = extensionOf(target);
  if (target == "-") {
    setStdoutBinary();
    raw_ = stdout;
  } else if (ext == ".f32") {
    raw_ = fopen(target.c_str(), "wb");
    if (raw_ == nullptr) throw Exit{kFailed, "cannot write " + target + ": " + strerror(errno)};
  } else if (ext == ".wav") {
    if (channels <= 0) throw Exit{kFailed, "cannot write " + target + ": the object has no outlets"};
#if defined(MAXHOST_OWN_WAV_WRITER)
    if (!wav_.open(target.c_str(), channels, static_cast<int>(std::lround(rate)))) {
      throw Exit{kFailed, "cannot write " + target + ": " + strerror(errno)};
    }
#else
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(rate));
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    wav_ = sf_open(target.c_str(), SFM_WRITE, &info);
    if (wav_ == nullptr) throw Exit{kFailed, "cannot write " + target + ": " + sf_strerror(nullptr)};
#endif
  } else {
    throw Exit{kUsage, kindError(target)};
  }
}

void Output::checkKind(const std::string& target) {
  if (target.empty() || target == "-") return;
  const std::string ext = extensionOf(target);
  if (ext != ".wav" && ext != ".f32") throw Exit{kUsage, kindError(target)};
}

Output::~Output() { close(); }

void Output::write(const ScoreChain& chain, int n) {
  if (!active() || n == 0 || channels_ == 0) return;
  frame_.resize(static_cast<size_t>(n) * static_cast<size_t>(channels_));
  for (int j = 0; j < channels_; ++j) {
    const float* v = chain.outlet(j);
    for (int s = 0; s < n; ++s) frame_[static_cast<size_t>(s) * channels_ + j] = v[s];
  }
  if (wavOpen()) {
#if defined(MAXHOST_OWN_WAV_WRITER)
    wav_.writeFrames(frame_.data(), static_cast<uint64_t>(n));
#else
    if (sf_writef_float(wav_, frame_.data(), n) != n) failed_ = true;
#endif
    return;
  }
  bytes_.resize(frame_.size() * 4);
  for (size_t i = 0; i < frame_.size(); ++i) {
    uint32_t bits;
    memcpy(&bits, &frame_[i], 4);
    for (int b = 0; b < 4; ++b) bytes_[4 * i + b] = static_cast<unsigned char>(bits >> (8 * b));
  }
  if (fwrite(bytes_.data(), 1, bytes_.size(), raw_) != bytes_.size()) failed_ = true;
}

void Output::close() {
#if defined(MAXHOST_OWN_WAV_WRITER)
  if (!wav_.close()) failed_ = true;
#else
  if (wav_ != nullptr) {
    if (sf_close(wav_) != 0) failed_ = true;
    wav_ = nullptr;
  }
#endif
  if (raw_ != nullptr) {
    if (fflush(raw_) != 0) failed_ = true;
    if (raw_ != stdout && fclose(raw_) != 0) failed_ = true;
    raw_ = nullptr;
  }
  if (failed_) throw Exit{kFailed, "cannot write " + target_};
}

}  // namespace maxhost
