// The stages after the voices: the velocity curve, decibels, a DC-blocking
// high-pass and a gain that glides to a new setting instead of stepping.
#pragma once

#include <math.h>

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
