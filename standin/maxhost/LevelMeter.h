// The level of one channel over a whole render: its peak magnitude and how
// many samples lie outside [-1, 1] (full scale), for the line the host
// prints at the end.
#pragma once

#include <stdint.h>

#include <cmath>
#include <string>

#include "host/Lanes.h"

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

  // add() for each of n samples, four at a time in lanes: the same peak
  // and counts (the peak is a maximum of magnitudes, which no order of
  // taking them changes).
  void add(const float* v, int n) {
    samples_ += n;
    using lanes::FourFloats;
    const FourFloats fullScale(1.0f), infinity(HUGE_VALF);
    FourFloats peak(peak_);
    int64_t notANumber = 0, beyond = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
      const FourFloats magnitude = lanes::magnitude(lanes::loadedFour(v + i));
      // A NaN lane is neither at most infinity nor larger than the peak.
      const int number = lanes::maskBits(magnitude <= infinity);
      const int within = lanes::maskBits(magnitude <= fullScale);
      notANumber += 4 - kLanesSet[number];
      beyond += kLanesSet[number & ~within];
      peak = lanes::larger(magnitude, peak);
    }
    float lanesPeak[4];
    lanes::storeTo(lanesPeak, peak);
    for (const float p : lanesPeak) {
      if (p > peak_) peak_ = p;
    }
    notANumber_ += notANumber;
    beyondFullScale_ += beyond;
    samples_ -= n - i;
    for (; i < n; ++i) add(v[i]);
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
  // How many of four lanes a mask's bits hold (a table: a processor without
  // a population count instruction would take a dozen instructions each).
  static constexpr int kLanesSet[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

  float peak_ = 0.0f;
  int64_t beyondFullScale_ = 0;
  int64_t notANumber_ = 0;
  int64_t saturated_ = 0;
  int64_t samples_ = 0;
};

}  // namespace maxhost
