// The level of one channel over a whole render: its peak magnitude and how
// many samples lie outside [-1, 1] (full scale), for the line the host
// prints at the end.
#pragma once

#include <stdint.h>

#include <cmath>
#include <string>

namespace maxhost {

class LevelMeter {
 public:
  void add(float v) {
    ++samples_;
    if (std::isnan(v)) {
      ++notANumber_;
      return;
    }
    const float magnitude = std::fabs(v);
    if (magnitude > peak_) peak_ = magnitude;
    if (magnitude > 1.0f) ++beyondFullScale_;
  }

  // A sample written as the largest float in place of what the gain made.
  void addSaturated() { ++saturated_; }

  float peak() const { return peak_; }
  int64_t beyondFullScale() const { return beyondFullScale_; }
  int64_t notANumber() const { return notANumber_; }
  int64_t samples() const { return samples_; }

  // "peak 113.2 (+41.08 dBFS), 51234 of 396928 samples outside [-1, 1]".
  std::string describe() const;

 private:
  float peak_ = 0.0f;
  int64_t beyondFullScale_ = 0;
  int64_t notANumber_ = 0;
  int64_t saturated_ = 0;
  int64_t samples_ = 0;
};

}  // namespace maxhost
