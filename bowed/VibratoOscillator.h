// VibratoOscillator: one period of a sine in a 1024-entry table, read with
// linear interpolation at a phase that advances by `increment` entries per
// sample. out[n] = T[i] + (T[i+1] - T[i]) f, phase = i + f.
#pragma once

#include <math.h>
#include <stdint.h>

#include <bit>

#include "elements/TruncatedTwoPi.h"
#include "host/Lanes.h"

struct VibratoOscillator {
  static constexpr int kTableSize = 1024;
  static constexpr double kTableLength = 1024.0;
  // The angle between neighbouring table entries (exactly 0.006135923151367188).
  static constexpr double kTableStep = kTruncatedTwoPi / kTableLength;
  static_assert(kTableStep == 0.006135923151367188);

  float table[kTableSize];
  float increment;  // table entries per sample, may be negative
  float phase;      // 0 <= phase < 1024 between ticks (1024.0 for one tick at most)

  void fillTable() {
    for (int i = 0; i < kTableSize; ++i) table[i] = static_cast<float>(sin(i * kTableStep));
  }

  // `inverseSampleRate` is the caller's 1 / sample rate.
  void setFrequency(float frequency, float inverseSampleRate) {
    increment = static_cast<float>(static_cast<double>(frequency) * inverseSampleRate * kTableLength);
  }

  // The two entries a phase falls between, and the weight of the later one.
  // One phase, or lanes of them.
  template <class Floats>
  __attribute__((always_inline)) static void lookUp(const float* table, const Floats& phase, Floats& weight,
                                                    Floats& below, Floats& above) {
    const auto i = lanes::truncated(phase);
    weight = phase - lanes::toFloat(i);
    below = lanes::gathered(table, i & (kTableSize - 1));
    above = lanes::gathered(table, (i + 1) & (kTableSize - 1));
  }

  // a + (b - a) f, rounded to a float: one sample, or lanes of them.
  template <class Floats>
  __attribute__((always_inline)) static auto interpolated(const Floats& below, const Floats& above,
                                                          const Floats& weight) {
    const auto a = lanes::widened(below);
    return lanes::narrowed(a + (lanes::widened(above) - a) * lanes::widened(weight));
  }

  float tick() { return step(table, phase, increment); }

  // tick() on a phase the caller holds (a local copy, in a sample loop that
  // keeps its state in locals) with this table and increment. Always
  // inlined: left to itself the compiler lays out bowed~'s sample loops
  // differently, and the vector of 64 runs a few per cent slower.
  __attribute__((always_inline)) static float step(const float* table, float& phase, float increment) {
    advance(phase, increment);
    float weight, below, above;
    lookUp(table, phase, weight, below, above);
    return interpolated(below, above, weight);
  }

  // The phase step of step(), on its own.
  __attribute__((always_inline)) static void advance(float& phase, float increment) {
    float p = static_cast<float>(static_cast<double>(phase) + increment);
    if (!(p >= 0.0f && p < 1024.0f)) p = wrap(p);
    phase = p;
  }

  // n steps of advance(), the phase after each into phases[0 .. n - 1].
  // Where the phase stays within one binade [low, 2 low) of floats below
  // 1024, a float away from either end, for all n steps, each exact sum lies
  // within half a spacing u = low 2^-23 of the next phase and inside the
  // binade (below low the spacing halves, and a sum there can round to a
  // float between); the phase is a multiple of u there, so each step adds the
  // same multiple of u: the first step, delta, as long as the increment lies
  // less than u / 2 from it (not exactly halfway between two multiples, where
  // the even neighbour depends on the phase). Then the phases are
  // phase + k delta, exactly (in double, and each a float), and independent
  // of each other. Elsewhere the steps run one by one.
  __attribute__((always_inline)) static void advanceMany(float& phase, float increment, float* phases, int n) {
    const float p = phase;
    if (n > 1 && p >= 0x1p-100f && p < 1024.0f) {
      float first = p;
      advance(first, increment);
      const double delta = first - static_cast<double>(p);  // exact: both multiples of u below 2 low
      if (eachStepAddsDelta(p, increment, delta, n)) {
        for (int k = 0; k < n; ++k) phases[k] = static_cast<float>(p + (k + 1) * delta);
        phase = phases[n - 1];
        return;
      }
    }
    for (int k = 0; k < n; ++k) {
      advance(phase, increment);
      phases[k] = phase;
    }
  }

  // The precondition of advanceMany's shorter form, for a phase p within
  // [2^-100, 1024) whose first step adds delta: every one of the n steps
  // adds exactly delta.
  __attribute__((always_inline)) static bool eachStepAddsDelta(float p, float increment, double delta, int n) {
    const double low = std::bit_cast<float>(std::bit_cast<uint32_t>(p) & 0x7f800000u);
    const double u = low * 0x1p-23;
    const double start = p;
    const double off = increment - delta;   // exact: fewer than 53 bits apart
    const double last = start + n * delta;  // exact
    const double lowest = delta < 0.0 ? last : start + delta;
    const double highest = delta < 0.0 ? start + delta : last;
    return fabs(off) < 0.5 * u && lowest >= low + u && highest <= 2.0 * low - u;
  }

 private:
  // The same phase as subtracting or adding 1024 one step at a time, which
  // stalls from about 2^34 and never ends for an infinite or NaN phase: each
  // of those steps is exact except the last addition, and so is the
  // remainder. A phase that is not a finite number restarts the table at 0.
  static float wrap(float p) {
    if (!isfinite(p)) return 0.0f;
    double r = fmod(static_cast<double>(p), kTableLength);
    // A negative multiple of 1024 reaches +0 by addition; the remainder is -0.
    if (r < 0.0)
      r += kTableLength;
    else
      r = fabs(r);
    return static_cast<float>(r);
  }
};
