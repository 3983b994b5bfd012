// Where the samples of a render go: a float WAV file, raw little-endian
// floats in a file or on standard output, or nowhere.
#pragma once

#include <stdint.h>
#include <stdio.h>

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

  // Every written sample is multiplied by `factor` first (1: unchanged).
  void setGain(double factor) { gain_ = factor; }
  // A sample as written with the gain `factor`.
  static float withGain(float v, double factor) { return factor == 1.0 ? v : static_cast<float>(v * factor); }
  bool active() const { return raw_ != nullptr || wav_.isOpen(); }
  // A write has failed: nothing more will be written, so the render stops.
  bool failed() const { return error_ != 0 || wav_.error() != 0; }
  // One vector of every outlet, interleaved on the way out. Vectors are
  // gathered and written in batches (at one sample per vector a write call
  // per vector would cost more than the object). After a failed write
  // nothing more is written.
  void write(const ScoreChain& chain, int n);
  // Finishes the file (a WAV header gets the sizes of what was written).
  // Throws Exit with the system's reason when any write failed; a partial
  // file is removed then.
  void finish();
  // "out.wav", or "standard output".
  std::string where() const;

 private:
  void fail(int why);
  void writePending();

  // Samples (all outlets) gathered before they are written.
  static constexpr size_t kBatchSamples = 16384;

  std::string target_;
  int channels_;
  double gain_ = 1.0;
  FILE* raw_ = nullptr;
  FloatWavFile wav_;
  int error_ = 0;               // errno of the first failed write of raw samples
  std::vector<float> pending_;  // interleaved frames not yet written
  std::vector<unsigned char> bytes_;
};

}  // namespace maxhost
