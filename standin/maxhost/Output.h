// Where the samples of a render go: a float WAV file, raw little-endian
// floats in a file or on standard output, or nowhere.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#if defined(MAXHOST_OWN_WAV_WRITER)
#include "FloatWavFile.h"
#else
#include <sndfile.h>
#endif
#include "ScoreChain.h"

namespace maxhost {

class Output {
 public:
  // `target`: FILE.wav, FILE.f32, "-" (standard output) or empty (not
  // written). Throws Exit when it cannot be opened.
  Output(const std::string& target, int channels, double rate);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Checked before anything is loaded: a bad -o is a bad command line.
  static void checkKind(const std::string& target);

  bool active() const { return raw_ != nullptr || wavOpen(); }
  // One vector of every outlet, interleaved on the way out.
  void write(const ScoreChain& chain, int n);
  // Finishes the file; throws Exit when any write failed.
  void close();

 private:
  std::string target_;
  int channels_;
  FILE* raw_ = nullptr;
#if defined(MAXHOST_OWN_WAV_WRITER)
  FloatWavFile wav_;
  bool wavOpen() const { return wav_.isOpen(); }
#else
  SNDFILE* wav_ = nullptr;
  bool wavOpen() const { return wav_ != nullptr; }
#endif
  std::vector<float> frame_;
  std::vector<unsigned char> bytes_;
  bool failed_ = false;
};

}  // namespace maxhost
