// OnePoleFilter: the string's loop lowpass at the bridge end.
// y[n] = g (1 - |p|) x[n] + p y[n-1]; for 0 < p < 1 a lowpass with DC gain g.
#pragma once

struct OnePoleFilter {
  static constexpr float kInitialPole = 0.9f;
  static constexpr float kInitialGain = 1.0f;
  static constexpr float kInitialInputGain = 0.1f;

  float pole;
  float gain;
  float inputGain;       // gain * (1 - |pole|), kept in step by both setters
  float previousOutput;  // always equal to lastOutput; kept so the record has its documented fields
  float lastOutput;

  void init() {
    pole = kInitialPole;
    gain = kInitialGain;
    inputGain = kInitialInputGain;
    previousOutput = 0.0f;
    lastOutput = 0.0f;
  }

  void setPole(float p) {
    pole = p;
    inputGain = scaledInput(gain, pole);
  }

  void setGain(float g) {
    gain = g;
    inputGain = scaledInput(gain, pole);
  }

  float tick(float x) {
    double previous = previousOutput;
    lastOutput = previousOutput = static_cast<float>(tickHeld(x, previous));
    return lastOutput;
  }

  // tick() with the previous output held by the caller as a double (the
  // value of a float, as previousOutput is), for a sample loop that keeps
  // it so between samples; returns the output the same way.
  __attribute__((always_inline)) double tickHeld(float x, double& previous) const {
    const double y = static_cast<double>(inputGain) * x + static_cast<double>(pole) * previous;
    previous = static_cast<float>(y);
    return previous;
  }

 private:
  // A pole of exactly 0 takes the second form; both give g.
  static float scaledInput(float g, float p) { return static_cast<float>(p > 0.0f ? g * (1.0 - p) : g * (1.0 + p)); }
};
