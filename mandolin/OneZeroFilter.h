// OneZeroFilter: the loss filter of a string loop.
// y[n] = 0.5 x[n] + 0.5 x[n-1]: mean of the current and previous input.
#pragma once

#include "host/Lanes.h"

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
    double previous = previousScaledInput;
    lastOutput = filtered(input, inputGain, zeroCoefficient, previous);
    previousScaledInput = static_cast<float>(previous);
    return lastOutput;
  }

  // The output, with the previous scaled input held by the caller as a
  // double (the value of a float): one filter, or lanes of them. The scaled
  // input is kept as the float product, which is the double product
  // rounded (it is exact in double).
  template <class Floats, class Doubles>
  __attribute__((always_inline)) static Floats filtered(const Floats& input, const Floats& inputGain,
                                                        const Floats& zeroCoefficient, Doubles& previous) {
    const Doubles scaled = lanes::widened(input) * lanes::widened(inputGain);
    const Floats y = lanes::narrowed(lanes::widened(zeroCoefficient) * previous + scaled);
    previous = lanes::widened(lanes::product(input, inputGain));
    return y;
  }

  // filtered() where hasUnitZero(): 1 x is x, so the product drops out.
  template <class Floats, class Doubles>
  __attribute__((always_inline)) static Floats filteredWithUnitZero(const Floats& input, const Floats& inputGain,
                                                                    Doubles& previous) {
    const Doubles scaled = lanes::widened(input) * lanes::widened(inputGain);
    const Floats y = lanes::narrowed(previous + scaled);
    previous = lanes::widened(lanes::product(input, inputGain));
    return y;
  }

  // Whether filteredWithUnitZero gives what filtered gives: a zero
  // coefficient of 1, as init sets it.
  bool hasUnitZero() const { return zeroCoefficient == 1.0f; }
};
