// The output writers: WAV, raw floats, standard output.
#include "Output.h"

#include <string.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <filesystem>

#include "Commands.h"
#include "Interrupt.h"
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

// A regular file named by the user (or none yet) is written under another
// name in the same folder and renamed over it at the end: a reader sees the
// old file or one whole render, never two renders mixed. A link or a device
// is written through as it is.
std::string temporaryFor(const std::string& target) {
  if (!isReplaceableFile(target)) return {};
  return target + "." + std::to_string(processId()) + ".part";
}

// An open that a signal cut short ends the run as the signal asks.
[[noreturn]] void cannotOpen(const std::string& target, int why) {
  if (const int signal = interruptSignal()) {
    throw Exit{128 + signal, std::string("interrupted by ") + signalName(signal) + " while opening " + target};
  }
  throw Exit{kFailed, "cannot write " + target + ": " + strerror(why)};
}

}  // namespace

Output::Output(const std::string& target, int channels, double rate, uint64_t plannedFrames)
    : target_(target), channels_(channels) {
  if (target.empty()) return;
  const std::string ext = extensionOf(target);
  if (target != "-" && (ext == ".f32" || ext == ".wav")) temporary_ = temporaryFor(target);
  const std::string path = temporary_.empty() ? target : temporary_;
  if (target == "-") {
    setStdoutBinary();
    raw_ = stdout;
  } else if (ext == ".f32") {
    raw_ = fopen(path.c_str(), "wb");
    if (raw_ == nullptr) cannotOpen(target, errno);
  } else if (ext == ".wav") {
    if (channels <= 0) throw Exit{kFailed, "cannot write " + target + ": the object has no outlets"};
    if (!wav_.open(path.c_str(), channels, static_cast<uint32_t>(std::lround(rate)), plannedFrames)) {
      const int why = wav_.error();
      wav_.abandon();
      removeTemporary();
      cannotOpen(target, why);
    }
  } else {
    throw Exit{kUsage, kindError(target)};
  }
  // Raw samples go past stdio's buffer (writeAll), so nothing is left in it
  // to block the exit when a reader stalls.
  if (raw_ != nullptr) rawIsFile_ = isRegularFile(raw_);
}

void Output::removeTemporary() {
  std::error_code ec;
  if (!temporary_.empty()) fs::remove(temporary_, ec);
}

void Output::checkTarget(const std::string& target) {
  if (target.empty()) throw Exit{kUsage, "-o: '': no file name (write FILE.wav, FILE.f32 or -)"};
  if (target == "-") return;
  const std::string ext = extensionOf(target);
  if (ext != ".wav" && ext != ".f32") throw Exit{kUsage, kindError(target)};
  if (namesADevice(target)) {
    throw Exit{kUsage, "-o: '" + target +
                           "': the name is a device's on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9), not a file"};
  }
}

bool Output::isWav(const std::string& target) { return target != "-" && extensionOf(target) == ".wav"; }

Output::~Output() {
  wav_.abandon();
  if (raw_ != nullptr && raw_ != stdout) fclose(raw_);
  removeTemporary();
}

std::string Output::where() const { return target_ == "-" ? std::string("standard output") : target_; }

void Output::fail(int why) {
  if (error_ == 0) error_ = why != 0 ? why : EIO;
}

void Output::write(const ScoreChain& chain, int n) {
  if (!active() || n == 0 || channels_ == 0 || error_ != 0 || cutShort_) return;
  const size_t start = pending_.size();
  pending_.resize(start + static_cast<size_t>(n) * static_cast<size_t>(channels_));
  float* frames = pending_.data() + start;
  if (gain_ == 1.0 && channels_ == 1) {
    memcpy(frames, chain.outlet(0), static_cast<size_t>(n) * sizeof(float));
  } else if (gain_ == 1.0) {
    for (int j = 0; j < channels_; ++j) {
      const float* v = chain.outlet(j);
      for (int s = 0; s < n; ++s) frames[static_cast<size_t>(s) * channels_ + j] = v[s];
    }
  } else {
    for (int j = 0; j < channels_; ++j) {
      const float* v = chain.outlet(j);
      for (int s = 0; s < n; ++s) frames[static_cast<size_t>(s) * channels_ + j] = withGain(v[s], gain_);
    }
  }
  if (pending_.size() >= kBatchSamples) writePending();
}

void Output::writePending() {
  if (pending_.empty()) return;
  if (wav_.isOpen()) {
    wav_.writeFrames(pending_.data(), static_cast<uint64_t>(pending_.size() / static_cast<size_t>(channels_)));
  } else if (error_ == 0 && !cutShort_) {
    FloatWavFile::littleEndian(pending_.data(), pending_.size(), bytes_);
    const int why = writeAll(raw_, bytes_.data(), bytes_.size(), interrupted);
    if (why == EINTR && interrupted()) {
      cutShort_ = true;  // a signal ended a wait for the reader: not a failure
    } else if (why != 0) {
      fail(why);
    }
  }
  pending_.clear();
}

void Output::finish() {
  // After a signal, what is pending goes to a file, not to a pipe or a
  // terminal that may never take it.
  if (interrupted() && raw_ != nullptr && !rawIsFile_) cutShort_ = true;
  if (active() && channels_ > 0) writePending();
  int why = 0;
  if (wav_.isOpen()) {
    if (!wav_.finish()) why = wav_.error();
    // A WAV file through a FIFO whose reader stalls: the signal ended it.
    if (why == EINTR && interrupted()) why = 0, cutShort_ = true;
  } else if (raw_ != nullptr) {
    if (raw_ != stdout && fclose(raw_) != 0) fail(errno);
    raw_ = nullptr;
    why = error_;
  }
  if (why == 0 && !temporary_.empty()) {
    std::error_code ec;
    if (interrupted() && fs::exists(fs::symlink_status(target_, ec))) {
      // A partial render never replaces a file: it stays beside it.
      keptAs_ = temporary_;
      temporary_.clear();
      return;
    }
    fs::rename(temporary_, target_, ec);
    if (ec) why = ec.value();
  }
  if (why == 0) {
    temporary_.clear();
    return;
  }
  std::string message = "cannot write " + where() + ": " + strerror(why);
  // What is there is not the render: a partial file goes (a device or a
  // link the user named stays, and a file the render was to replace).
  std::error_code ec;
  if (!temporary_.empty()) {
    if (fs::remove(temporary_, ec)) message += " (the partial file is removed)";
    temporary_.clear();
  } else if (target_ != "-" && fs::is_regular_file(fs::symlink_status(target_, ec)) && fs::remove(target_, ec)) {
    message += " (the partial file is removed)";
  }
  throw Exit{kFailed, message};
}

}  // namespace maxhost
