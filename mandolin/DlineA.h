// DlineA: circular delay line of 64-bit samples; the whole part of the delay
// is the write/read distance, the rest a first-order allpass:
// y[n] = c t[n] + t[n-1] - c y[n-1],  c = (1 - f) / (1 + f),  0.1 <= f < 1.1.
#pragma once

#include <stdint.h>

#include "elements/LineStorage.h"
#include "host/Lanes.h"

struct DlineA {
  // The shortest delay is 1 - kShortestOffset (a hair above 0.1 sample): the
  // allpass fraction must not fall below kMinimumFraction.
  static constexpr double kShortestOffset = 0.8999999999;
  static constexpr double kMinimumFraction = 0.1;

  double* buffer;
  int32_t writeIndex;
  int32_t readIndex;
  int32_t length;
  double fraction;
  double coefficient;
  double previousTap;
  double lastOutput;

  // Allocates `slots` samples from the host. `fraction` and `coefficient`
  // are left alone: zero (output = previous tap) until the first setDelay.
  void init(int32_t slots) {
    length = slots;
    buffer = allocateLine<double>(slots);
    if (buffer == nullptr) return;
    clear();
    writeIndex = 0;
    readIndex = length / 2;
  }

  void release() { releaseLine(buffer, length); }

  void clear() {
    if (buffer != nullptr) {
      for (int32_t i = 0; i < length; ++i) buffer[i] = 0.0;
    }
    previousTap = 0.0;
    lastOutput = 0.0;
  }

  // Delay in samples, 0.1 .. length - 1; shorter ones (and -inf) give about
  // 0.1, longer ones (and NaN) the whole buffer.
  void setDelay(double delay) {
    if (length < 1) return;
    double p;
    if (!(delay <= length - 1.0)) {
      p = writeIndex + 1.0;
    } else if (delay < kMinimumFraction) {
      p = writeIndex + kShortestOffset;
    } else {
      p = writeIndex - delay + 1.0;
    }
    if (p < 0.0) p += length;
    const int32_t i = static_cast<int32_t>(p);
    fraction = i + 1.0 - p;
    readIndex = (i == length) ? 0 : i;
    // A delay within rounding of 0.1 leaves the fraction a hair short of 0.1
    // at a distance of 0; moving the read index then would put it a whole
    // buffer behind the write index, so the fraction stays as it is.
    if (fraction < kMinimumFraction && readIndex != writeIndex) {
      if (++readIndex >= length) readIndex = 0;
      fraction += 1.0;
    }
    coefficient = (1.0 - fraction) / (1.0 + fraction);
  }

  double tick(double input) {
    if (buffer == nullptr) {
      lastOutput = 0.0;
      return lastOutput;
    }
    buffer[writeIndex] = input;
    if (++writeIndex >= length) writeIndex = 0;
    const double tap = buffer[readIndex];
    if (++readIndex >= length) readIndex = 0;
    return allpassed(tap, coefficient, lastOutput, previousTap);
  }

  // The allpass on the tap just read, its output and the tap kept for the
  // next sample: one line, or lanes of them.
  template <class Doubles>
  __attribute__((always_inline)) static Doubles allpassed(const Doubles& tap, const Doubles& coefficient, Doubles& last,
                                                          Doubles& previousTap) {
    last = (tap * coefficient - coefficient * last) + previousTap;
    previousTap = tap;
    return last;
  }
};
