// Two-pole resonator of one water drop:
//   y[n] = x[n] - a1 y[n-1] - a2 y[n-2],  a1 = -2r cos(2 pi f / sr), a2 = r^2,
// with pole radius r = 0.9985. `state1` is the last output, `state2` the one
// before it.
#pragma once

#include <math.h>

#include "elements/TruncatedTwoPi.h"
#include "host/SharedValue.h"

struct DropResonator {
  // 2r and r^2 for r = 0.9985; r^2 is kept as its 32-bit value.
  static constexpr double kTwiceRadius = 1.997;
  static constexpr float kRadiusSquared = 0.99700224f;

  // The states are zeroed by the bang handler from whatever thread the host
  // calls it on, so every access goes through loadShared/storeShared.
  float state1;
  float state2;
  float a1;
  float a2;

  // angle: radians per sample.
  void init(double angle) {
    a2 = kRadiusSquared;
    a1 = static_cast<float>(-kTwiceRadius * cos(angle));
  }

  void clear() {
    storeShared(state1, 0.0f);
    storeShared(state2, 0.0f);
  }

  // frequency in Hz (double, used unrounded), sampleRate in Hz.
  void setFrequency(double frequency, float sampleRate) {
    a1 = static_cast<float>(cos((frequency * kTruncatedTwoPi) / sampleRate) * -kTwiceRadius);
  }

  // One sample. A subnormal result is replaced by 0; an infinite or NaN one
  // clears both states, since the other state would otherwise stay near the
  // float limit and feed the same overflow again.
  float tick(double input) {
    const float s1 = loadShared(state1);
    const float s2 = loadShared(state2);
    float y = static_cast<float>((input - static_cast<double>(a1) * s1) - static_cast<double>(a2) * s2);
    if (!isfinite(y)) {
      storeShared(state2, 0.0f);
      storeShared(state1, 0.0f);
      return 0.0f;
    }
    if (y != 0.0f && !isnormal(y)) y = 0.0f;
    storeShared(state2, s1);
    storeShared(state1, y);
    return y;
  }
};
