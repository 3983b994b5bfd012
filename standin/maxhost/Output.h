// Where the samples of a render go: a float WAV file, raw little-endian
// floats in a file or on standard output, or nowhere.
#pragma once

#include <float.h>
#include <stdint.h>
#include <stdio.h>

#include <cmath>
#include <string>
#include <vector>

#include "FloatWavFile.h"
#include "ScoreChain.h"

namespace maxhost {

class Output {
 public:
  // `target`: FILE.wav, FILE.f32, "-" (standard output) or empty (not
  // written); `plannedFrames` bounds what will be written (it picks the WAV
  // form). Throws Exit when the file cannot be created.
  Output(const std::string& target, int channels, double rate, uint64_t plannedFrames);
  // Closes what is open without finishing it; never throws.
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Checked before anything is loaded: a bad -o is a bad command line.
  static void checkTarget(const std::string& target);
  // `target` names a WAV file (FILE.wav, any case).
  static bool isWav(const std::string& target);

  // Every written sample is multiplied by `factor` first (1: unchanged).
  void setGain(double factor) { gain_ = factor; }
  // A sample as written with the gain `factor`. A product beyond the float
  // range is held at the largest float of its sign: a gain never makes a
  // finite sample infinite. A NaN or an infinity from the object is written
  // as it came.
  static float withGain(float v, double factor) {
    if (factor == 1.0 || !std::isfinite(v)) return v;
    const double scaled = static_cast<double>(v) * factor;
    if (std::fabs(scaled) >= kRoundsToInfinity) return std::copysign(FLT_MAX, static_cast<float>(scaled));
    return static_cast<float>(scaled);
  }
  // withGain(v, factor) is held at the largest float.
  static bool saturates(float v, double factor) {
    return factor != 1.0 && std::isfinite(v) && std::fabs(static_cast<double>(v) * factor) >= kRoundsToInfinity;
  }
  bool active() const { return raw_ != nullptr || wav_.isOpen(); }
  // A write has failed: nothing more will be written, so the render stops.
  bool failed() const { return error_ != 0 || wav_.error() != 0; }
  // One vector of every outlet, interleaved on the way out. Vectors are
  // gathered and written in batches (at one sample per vector a write call
  // per vector would cost more than the object). After a failed write
  // nothing more is written.
  void write(const ScoreChain& chain, int n);
  // Finishes the file (a WAV header gets the sizes of what was written) and
  // puts it in place. Throws Exit with the system's reason when any write
  // failed; a partial file is removed then. After a signal, samples not yet
  // taken by a pipe or a terminal are dropped (cutShort()), and a partial
  // render that would replace a file there is kept beside it (keptAs()).
  void finish();
  // The part file that holds a render a signal cut short, left beside the
  // file it would have replaced; empty when it was put in place.
  const std::string& keptAs() const { return keptAs_; }
  // A signal cut the samples short of what was rendered.
  bool cutShort() const { return cutShort_; }
  // "out.wav", or "standard output".
  std::string where() const;

 private:
  // The smallest magnitude a double-to-float rounding takes to infinity:
  // halfway between the largest float and 2^128.
  static constexpr double kRoundsToInfinity = 0x1.ffffffp+127;

  void fail(int why);
  void writePending();
  void removeTemporary();

  // Samples (all outlets) gathered before they are written.
  static constexpr size_t kBatchSamples = 16384;

  std::string target_;
  int channels_;
  double gain_ = 1.0;
  FILE* raw_ = nullptr;
  FloatWavFile wav_;
  int error_ = 0;               // errno of the first failed write of raw samples
  std::string temporary_;       // the file written, renamed to target_ at the end; empty: target_ itself
  std::string keptAs_;          // see keptAs()
  bool rawIsFile_ = false;      // raw_ is a regular file
  bool cutShort_ = false;       // a signal ended a wait for the reader
  std::vector<float> pending_;  // interleaved frames not yet written
  std::vector<unsigned char> bytes_;
};

}  // namespace maxhost
