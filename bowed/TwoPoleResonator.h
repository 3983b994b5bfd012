// TwoPoleResonator: the body filter, a resonant pole pair with optional zeros.
// w[n] = g x[n] + a1 w[n-1] + a2 w[n-2];  y[n] = w[n] + b1 w[n-1] + b2 w[n-2].
#pragma once

#include <math.h>

#include "elements/TruncatedTwoPi.h"

struct TwoPoleResonator {
  // Stands in for a sample rate that is zero, negative or not a number.
  static constexpr double kFallbackSampleRate = 44100.0;

  float poleCoefficient1;  // a1
  float poleCoefficient2;  // a2
  float zeroCoefficient1;  // b1
  float zeroCoefficient2;  // b2
  float state1;            // w[n-1]
  float state2;            // w[n-2]
  float lastOutput;
  float gain;

  void init() {
    poleCoefficient1 = 0.0f;
    poleCoefficient2 = 0.0f;
    zeroCoefficient1 = 0.0f;
    zeroCoefficient2 = 0.0f;
    gain = 1.0f;
    clear();
  }

  void clear() {
    state1 = 0.0f;
    state2 = 0.0f;
    lastOutput = 0.0f;
  }

  // Pole pair at `frequency` Hz with `radius` (below 1 for a stable filter).
  void setResonance(float frequency, float radius, float sampleRate) {
    const double rate = sampleRate > 0.0f ? static_cast<double>(sampleRate) : kFallbackSampleRate;
    poleCoefficient2 = static_cast<float>(-(static_cast<double>(radius) * radius));
    poleCoefficient1 = static_cast<float>(2.0 * radius * cos(frequency * kTruncatedTwoPi / rate));
  }

  // Zeros at DC and half the sample rate: y[n] = w[n] - w[n-2].
  void setDcNyquistZeros() {
    zeroCoefficient2 = -1.0f;
    zeroCoefficient1 = 0.0f;
  }

  void setGain(float g) { gain = g; }

  float tick(float x) {
    double s1 = state1, s2 = state2;
    lastOutput = tickHeld(x, s1, s2);
    state1 = static_cast<float>(s1);
    state2 = static_cast<float>(s2);
    return lastOutput;
  }

  // tick() with y = w - w[n-2], where takesDifference() holds.
  float tickDifference(float x) {
    double s1 = state1, s2 = state2;
    lastOutput = tickDifferenceHeld(x, s1, s2);
    state1 = static_cast<float>(s1);
    state2 = static_cast<float>(s2);
    return lastOutput;
  }

  // Whether tickDifference gives what tick gives: the zeros of
  // setDcNyquistZeros (b1 = +0, b2 = -1) and a1 a positive normal float.
  // Then w + b1 w[n-1] is w, also where w is -0: w is -0 only when each of
  // its three terms is, a1 w[n-1] among them, which with a1 > 0 makes
  // w[n-1] -0 and b1 w[n-1] -0 too (a1 < 0 and w[n-1] = +0 would give
  // -0 + +0 = +0 instead). And w + b2 w[n-2] is w - w[n-2].
  bool takesDifference() const {
    return zeroCoefficient1 == 0.0f && !signbit(zeroCoefficient1) && zeroCoefficient2 == -1.0f &&
           poleCoefficient1 >= 0x1p-126f;
  }

  // tick() and tickDifference() on states held by the caller as doubles
  // (each the value of a float, as state1 and state2 are), for a sample
  // loop that keeps them so between samples; lastOutput is left to the
  // caller. y is formed from the unrounded w; only the state is rounded.
  __attribute__((always_inline)) float tickHeld(float x, double& s1, double& s2) const {
    const double w = recursion(x, s1, s2);
    const double y = w + static_cast<double>(zeroCoefficient1) * s1 + static_cast<double>(zeroCoefficient2) * s2;
    s2 = s1;
    s1 = static_cast<float>(w);
    return static_cast<float>(y);
  }

  __attribute__((always_inline)) float tickDifferenceHeld(float x, double& s1, double& s2) const {
    const double w = recursion(x, s1, s2);
    const float y = static_cast<float>(w - s2);
    s2 = s1;
    s1 = static_cast<float>(w);
    return y;
  }

 private:
  __attribute__((always_inline)) double recursion(float x, double s1, double s2) const {
    return static_cast<double>(gain) * x + static_cast<double>(poleCoefficient1) * s1 +
           static_cast<double>(poleCoefficient2) * s2;
  }
};
