// Two-pole resonator of one water drop:
//   y[n] = x[n] - a1 y[n-1] - a2 y[n-2],  a1 = -2r cos(2 pi f / sr), a2 = r^2,
// with pole radius r = 0.9985. `state1` is the last output, `state2` the one
// before it.
#pragma once

#include <math.h>

#include "dripple/GlideCosine.h"
#include "elements/TruncatedTwoPi.h"
#include "host/Lanes.h"
#include "host/SharedValue.h"

struct DropResonator {
  // 2r and r^2 for r = 0.9985; r^2 is kept as its 32-bit value.
  static constexpr double kTwiceRadius = 1.997;
  static constexpr float kRadiusSquared = 0.99700224f;

  // How large a resonator of fixed tuning can ring. Its input is noise
  // (|u| <= 1.00000006) times the burst energy (<= 1) times the resonator's
  // amplitude, which is at most 30/e (about 11.04, inlet 0's 30 ln(v) / v at
  // v = e) for resonator 0 and |u| for the others. Its output is bounded by
  // that times the sum of its impulse response's magnitudes,
  // |h[n]| = r^n |sin((n + 1) w) / sin w| <= (n + 1) r^n, which sums to
  // 1 / (1 - r)^2, about 4.4e5 (the stored coefficients put r a hair below
  // 0.9985). Rounding each output to 32 bits adds up to 2^-24 of it to the
  // input, which the same sum amplifies: about 2.7 % more.
  static constexpr double kRadius = 0.9985;
  static constexpr double kLargestInput = 30.0 / 2.718281828459045 * 1.00000006;
  static constexpr double kResponseSum = 1.0 / ((1.0 - kRadius) * (1.0 - kRadius));
  static constexpr double kFixedTuningBound =
      kLargestInput * kResponseSum / (1.0 - kResponseSum * 0x1p-24);  // about 5.04e6
  // Retuning a resonator while it rings can pump it beyond that bound: dense
  // drops, especially to tunings near 0 or half the rate, drive it up
  // geometrically to the float limit. An output ten times beyond the bound
  // can only come from pumping. It is scaled down to the limit together
  // with the state before it, so the resonator rings on at the limit with
  // the same shape (zeroing them instead would end it in a click).
  static constexpr float kPumpedLimit = static_cast<float>(10.0 * kFixedTuningBound);  // about 5.04e7

  // The states are zeroed by the bang handler from whatever thread the host
  // calls it on: clear() stores with storeShared, and the voice reads and
  // writes a record's states with loadShared/storeShared around its ticks,
  // once per call. tick() itself works on the element's plain fields.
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
  void setFrequency(double frequency, float sampleRate) { a1 = coefficientFor(frequency, sampleRate); }

  // a1 for a frequency: the 32-bit rounding of cos(2 pi f / sr) (-2r),
  // exactly as with the C library's cos, from a polynomial where it is sure
  // to give the same float.
  static float coefficientFor(double frequency, float sampleRate) {
    return coefficientFor(frequency, static_cast<double>(sampleRate));
  }
  // The same with the rate already a double (exact).
  static float coefficientFor(double frequency, double sampleRate) {
    return GlideCosine::coefficient(angleFor(frequency, sampleRate), kCosineScale);
  }
  // coefficientFor(frequency[i], sampleRate) into out[i] for 0 <= i < n,
  // the same floats, computed in lanes.
  static void coefficientsFor(const double* frequency, int n, double sampleRate, float* out) {
    GlideCosine::coefficients(frequency, kTruncatedTwoPi, sampleRate, kCosineScale, out, n);
  }
  // The angle per sample whose cosine a1 takes, and the scale on it.
  static double angleFor(double frequency, double sampleRate) { return (frequency * kTruncatedTwoPi) / sampleRate; }
  static constexpr double kCosineScale = -kTwiceRadius;

  // A result `y` beyond kPumpedLimit, with the state before it `previous`,
  // become the two new states: both scaled by kPumpedLimit / |y| (so y
  // lands on the limit), or both 0 when y is infinite or NaN, which only
  // non-finite controls or states can give. Both paths of the voice call it.
  static void holdAtLimit(float& y, float& previous) {
    if (!isfinite(y)) {
      y = 0.0f;
      previous = 0.0f;
      return;
    }
    const double scale = static_cast<double>(kPumpedLimit) / fabs(static_cast<double>(y));
    y = static_cast<float>(static_cast<double>(y) * scale);
    previous = static_cast<float>(static_cast<double>(previous) * scale);
  }

  // One sample. A subnormal result is replaced by 0; one beyond
  // kPumpedLimit is held at it (holdAtLimit), since the other state would
  // otherwise stay as large and feed the same growth again.
  float tick(double input) {
    const float s1 = state1;
    const float s2 = state2;
    float y = static_cast<float>(
        summed(input, lanes::widened(a1), lanes::widened(s1), lanes::widened(a2), lanes::widened(s2)));
    if (!(fabsf(y) <= kPumpedLimit)) {
      float previous = s1;
      holdAtLimit(y, previous);
      state2 = previous;
      state1 = y;
      return y;
    }
    if (y != 0.0f && !isnormal(y)) y = 0.0f;
    state2 = s1;
    state1 = y;
    return y;
  }

  // x - a1 y[n-1] - a2 y[n-2], before its rounding to 32 bits: one
  // resonator, or lanes of them.
  template <class Doubles>
  __attribute__((always_inline)) static Doubles summed(const Doubles& input, const Doubles& a1, const Doubles& state1,
                                                       const Doubles& a2, const Doubles& state2) {
    return (input - a1 * state1) - a2 * state2;
  }
};
