// The stages after the voices: the velocity curve, decibels, a tone shelf,
// a DC-blocking high-pass and a gain that glides to a new setting instead
// of stepping.
#pragma once

#include <float.h>
#include <math.h>

#include "host/Lanes.h"

namespace play {

constexpr double kTwoPi = 6.283185307179586;

// Velocity 127 plays at full level, velocity 1 this many decibels below.
constexpr double kVelocityRangeDb = 36.0;

inline float decibelsToGain(double db) { return static_cast<float>(pow(10.0, db / 20.0)); }

// 1 at velocity 127 (exactly), -36 dB at velocity 1; 0 and below count as 1.
inline float velocityGain(int velocity) {
  if (velocity < 1) velocity = 1;
  if (velocity > 127) velocity = 127;
  return decibelsToGain(kVelocityRangeDb * (velocity - 127) / 126.0);
}

// o[i] = x[i] g (the first voice of a stretch) or o[i] += x[i] g; returns
// the largest |x[i]|, with NaN counting as 0. Four samples at a time (the
// lanes of host/Lanes.h): the same products and sums as one by one.
inline float mixVoice(float* o, const float* x, float g, int n, bool first) {
  const lanes::FourFloats gain(g);
  lanes::FourFloats peak4(0.0f);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const lanes::FourFloats v = lanes::loadedFour(x + i);
    // larger() gives its second operand where either is NaN: the peak so far.
    peak4 = lanes::larger(lanes::magnitude(v), peak4);
    const lanes::FourFloats product = v * gain;
    lanes::storeTo(o + i, first ? product : lanes::loadedFour(o + i) + product);
  }
  float each[4];
  lanes::storeTo(each, peak4);
  float peak = each[0];
  for (int l = 1; l < 4; ++l) peak = each[l] > peak ? each[l] : peak;
  for (; i < n; ++i) {
    const float a = fabsf(x[i]);
    peak = a > peak ? a : peak;
    o[i] = first ? x[i] * g : o[i] + x[i] * g;
  }
  return peak;
}

// Zero in place of anything that is not a finite number.
inline void keepFinite(float* samples, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    lanes::storeTo(samples + i, lanes::finiteOrZero(lanes::loadedFour(samples + i)));
  }
  for (; i < n; ++i) {
    if (!(fabsf(samples[i]) <= FLT_MAX)) samples[i] = 0.0f;
  }
}

// y[n] = x[n] - x[n-1] + r y[n-1]: a first-order high-pass with its corner
// at a few hertz, which takes the strings' offsets off the output.
struct DcBlocker {
  static constexpr double kCornerHz = 5.0;
  double r = 0.0;
  double lastInput = 0.0;
  double lastOutput = 0.0;

  void init(double sampleRate) {
    r = 1.0 - kTwoPi * kCornerHz / sampleRate;
    if (!(r > 0.0)) r = 0.0;
    clear();
  }
  void clear() { lastInput = lastOutput = 0.0; }
  // True while the filter still rings: its next output on silence is not 0.
  bool active() const { return lastInput != 0.0 || lastOutput != 0.0; }
  // A decayed tail ends at 0, so silence after the last note costs nothing.
  // Called at fixed frames only, so the samples do not depend on where a
  // host cuts its blocks.
  void settle() {
    if (fabs(lastInput) < kFloor && fabs(lastOutput) < kFloor) clear();
  }

  void process(float* samples, int n) {
    double x1 = lastInput, y1 = lastOutput;
    for (int i = 0; i < n; ++i) {
      const double x = samples[i];
      const double y = x - x1 + r * y1;
      x1 = x;
      y1 = y;
      samples[i] = static_cast<float>(y);
    }
    lastInput = x1;
    lastOutput = y1;
  }

 private:
  static constexpr double kFloor = 1e-12;
};

// A first-order high shelf (bilinear): gain 1 at DC, rising through
// `cornerHz` to 10^(db / 20) toward Nyquist. Its phase is the same in
// every period of a steady note, so it leaves the pitch alone. At 0 dB it
// is off and the samples pass as they are.
struct ToneShelf {
  double b0 = 1.0, b1 = 0.0, a1 = 0.0;
  double lastInput = 0.0;
  double lastOutput = 0.0;
  float db = 0.0f;
  float cornerHz = 0.0f;

  bool flat() const { return db == 0.0f; }
  void clear() { lastInput = lastOutput = 0.0; }
  // Recomputed only when the setting changes; a corner held below 0.45 of
  // the rate.
  void set(float shelfDb, float hz, double sampleRate) {
    if (shelfDb == db && hz == cornerHz) return;
    db = shelfDb;
    cornerHz = hz;
    if (flat()) return;
    const double high = pow(10.0, db / 20.0);
    const double corner = hz > 0.0f ? (hz < 0.45 * sampleRate ? hz : 0.45 * sampleRate) : 1.0;
    const double k = tan(kTwoPi * 0.5 * corner / sampleRate);
    b0 = (k + high) / (k + 1.0);
    b1 = (k - high) / (k + 1.0);
    a1 = (k - 1.0) / (k + 1.0);
  }

  void process(const float* in, float* out, int n) {
    double x1 = lastInput, y1 = lastOutput;
    for (int i = 0; i < n; ++i) {
      const double x = in[i];
      const double y = b0 * x + b1 * x1 - a1 * y1;
      x1 = x;
      y1 = y;
      out[i] = static_cast<float>(y);
    }
    lastInput = x1;
    lastOutput = y1;
  }
};

// Multiplies by a gain that moves to its target with a time constant of
// about 10 ms, one step per sample, and lands on it exactly.
struct GainGlide {
  static constexpr double kSeconds = 0.01;
  float current = 1.0f;
  float target = 1.0f;
  float coefficient = 0.0f;

  void init(double sampleRate, float gain) {
    coefficient = static_cast<float>(1.0 - exp(-1.0 / (kSeconds * sampleRate)));
    current = target = gain;
  }
  void setTarget(float gain) { target = gain; }
  bool settled() const { return current == target; }
  // Settled at 1: process() leaves the samples as they are.
  bool unity() const { return current == 1.0f && target == 1.0f; }

  void process(float* samples, int n) {
    if (current == target) {
      if (target != 1.0f) {
        for (int i = 0; i < n; ++i) samples[i] *= target;
      }
      return;
    }
    float g = current;
    for (int i = 0; i < n; ++i) {
      g += (target - g) * coefficient;
      if (fabsf(target - g) <= kLanding * fabsf(target)) g = target;
      samples[i] *= g;
    }
    current = g;
  }

 private:
  static constexpr float kLanding = 1e-6f;
};

}  // namespace play
