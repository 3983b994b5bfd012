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

Output::Output(const std::string& target, int channels, double rate, uint64_t plannedFrames)
    : target_(target), channels_(channels) {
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
    if (!wav_.open(target.c_str(), channels, static_cast<uint32_t>(std::lround(rate)), plannedFrames)) {
      const int why = wav_.error();
      wav_.abandon();
      throw Exit{kFailed, "cannot write " + target + ": " + strerror(why)};
    }
  } else {
    throw Exit{kUsage, kindError(target)};
  }
}

void Output::checkTarget(const std::string& target) {
  if (target.empty()) throw Exit{kUsage, "-o: '': no file name (write FILE.wav, FILE.f32 or -)"};
  if (target == "-") return;
  const std::string ext = extensionOf(target);
  if (ext != ".wav" && ext != ".f32") throw Exit{kUsage, kindError(target)};
}

bool Output::isWav(const std::string& target) { return target != "-" && extensionOf(target) == ".wav"; }

Output::~Output() {
  wav_.abandon();
  if (raw_ != nullptr && raw_ != stdout) fclose(raw_);
}

std::string Output::where() const { return target_ == "-" ? std::string("standard output") : target_; }

void Output::fail(int why) {
  if (error_ == 0) error_ = why != 0 ? why : EIO;
}

void Output::write(const ScoreChain& chain, int n) {
  if (!active() || n == 0 || channels_ == 0 || error_ != 0) return;
  const size_t start = pending_.size();
  pending_.resize(start + static_cast<size_t>(n) * static_cast<size_t>(channels_));
  float* frames = pending_.data() + start;
  for (int j = 0; j < channels_; ++j) {
    const float* v = chain.outlet(j);
    for (int s = 0; s < n; ++s) frames[static_cast<size_t>(s) * channels_ + j] = withGain(v[s], gain_);
  }
  if (pending_.size() >= kBatchSamples) writePending();
}

void Output::writePending() {
  if (pending_.empty()) return;
  if (wav_.isOpen()) {
    wav_.writeFrames(pending_.data(), static_cast<uint64_t>(pending_.size() / static_cast<size_t>(channels_)));
  } else if (error_ == 0) {
    FloatWavFile::littleEndian(pending_.data(), pending_.size(), bytes_);
    if (fwrite(bytes_.data(), 1, bytes_.size(), raw_) != bytes_.size()) fail(errno);
  }
  pending_.clear();
}

void Output::finish() {
  if (active() && channels_ > 0) writePending();
  int why = 0;
  if (wav_.isOpen()) {
    if (!wav_.finish()) why = wav_.error();
  } else if (raw_ != nullptr) {
    if (fflush(raw_) != 0) fail(errno);
    if (raw_ != stdout && fclose(raw_) != 0) fail(errno);
    raw_ = nullptr;
    why = error_;
  }
  if (why == 0) return;
  std::string message = "cannot write " + where() + ": " + strerror(why);
  // What is there is not the render: a partial file goes (a device or a
  // link the user named stays).
  std::error_code ec;
  if (target_ != "-" && fs::is_regular_file(fs::symlink_status(target_, ec)) && fs::remove(target_, ec)) {
    message += " (the partial file is removed)";
  }
  throw Exit{kFailed, message};
}

}  // namespace maxhost
