// OneZeroFilter: the loss filter of a string loop.
// y[n] = 0.5 x[n] + 0.5 x[n-1]: mean of the current and previous input.
#pragma once

struct OneZeroFilter {
  static constexpr float kZeroCoefficient = 1.0f;
  static constexpr float kInputGain = 0.5f;

  float zeroCoefficient;
  float inputGain;
  float previousScaledInput;
  float lastOutput;

  void init() {
    zeroCoefficient = kZeroCoefficient;
    inputGain = kInputGain;
    previousScaledInput = 0.0f;
    lastOutput = 0.0f;
  }

  float tick(float input) {
    const double scaled = static_cast<double>(input) * inputGain;
    lastOutput = static_cast<float>(static_cast<double>(zeroCoefficient) * previousScaledInput + scaled);
    previousScaledInput = static_cast<float>(scaled);
    return lastOutput;
  }
};
