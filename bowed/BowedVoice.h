// BowedVoice: a bowed string made of two delay lines meeting at the bow.
// The wave leaving the bridge line is lowpassed and inverted, the wave leaving
// the neck line returns unchanged; the bow adds u = d * curve(d) to both,
// where d is the bow's velocity less the string's. The bridge line's output,
// through the body resonator, is the voice's output.
#pragma once

#include <math.h>

#include "bowed/BowCurve.h"
#include "bowed/OnePoleFilter.h"
#include "bowed/TwoPoleResonator.h"
#include "bowed/VibratoOscillator.h"
#include "elements/LinearDelay.h"

struct BowedVoice {
  static constexpr int kNeckSlots = 882;
  static constexpr int kBridgeSlots = 441;
  static constexpr float kFirstNeckDelay = 100.0f;
  static constexpr float kFirstBridgeDelay = 29.0f;
  static constexpr float kInitialSlope = 3.0f;
  static constexpr float kInitialVibratoIncrement = 1.0f;
  static constexpr float kInitialVibratoFrequency = 5.925f;
  static constexpr float kInitialBowPosition = 0.127236f;
  // Loop filter pole = kLoopPoleBase - kLoopPoleRate / sampleRate (0.55 at 44.1 kHz).
  static constexpr double kLoopPoleBase = 0.6;
  static constexpr double kLoopPoleRate = 2205.0;
  static constexpr float kLoopGain = 0.95f;
  static constexpr float kBodyFrequency = 500.0f;
  static constexpr float kBodyRadius = 0.85f;
  static constexpr float kBodyGain = 0.2f;
  static constexpr float kLowestFrequency = 20.0f;
  static constexpr double kDelayCorrection = 4.0;  // samples taken off the string's period

  LinearDelay neckLine;
  LinearDelay bridgeLine;
  OnePoleFilter loopFilter;
  TwoPoleResonator bodyFilter;
  BowCurve bowCurve;
  VibratoOscillator vibrato;
  float baseDelay;    // whole string, samples
  float bowPosition;  // share of baseDelay on the bridge side; not limited
  float sampleRate;
  float inverseSampleRate;

  // On a zero-filled record. The order matters: the tuning in setFrequency
  // runs while bowPosition is still 0.
  void init(float rate, float frequency) {
    sampleRate = rate;
    inverseSampleRate = static_cast<float>(1.0 / rate);
    neckLine.init(kNeckSlots);
    bridgeLine.init(kBridgeSlots);
    vibrato.fillTable();
    vibrato.increment = kInitialVibratoIncrement;
    vibrato.phase = 0.0f;
    neckLine.clear();
    bridgeLine.clear();
    loopFilter.init();
    bowCurve.slope = kInitialSlope;
    neckLine.setDelay(kFirstNeckDelay);
    bridgeLine.setDelay(kFirstBridgeDelay);
    loopFilter.setPole(loopPole(sampleRate));
    loopFilter.setGain(kLoopGain);
    bodyFilter.init();
    bodyFilter.setResonance(kBodyFrequency, kBodyRadius, sampleRate);
    bodyFilter.setDcNyquistZeros();
    bodyFilter.setGain(kBodyGain);
    setFrequency(frequency);
    vibrato.setFrequency(kInitialVibratoFrequency, inverseSampleRate);
    bowPosition = kInitialBowPosition;
  }

  void release() {
    bridgeLine.release();
    neckLine.release();
  }

  // Only the loop filter follows the rate; the tuning waits for the next
  // setFrequency and the body filter keeps its coefficients.
  void setSampleRate(float rate) {
    sampleRate = rate;
    inverseSampleRate = static_cast<float>(1.0 / rate);
    loopFilter.setPole(loopPole(sampleRate));
  }

  // Hz; below 20 or NaN tunes to 20. No upper limit: above a quarter of the
  // rate the base delay is negative and the lines wrap it.
  void setFrequency(float frequency) {
    if (!(frequency >= kLowestFrequency)) frequency = kLowestFrequency;
    baseDelay = static_cast<float>(sampleRate / static_cast<double>(frequency) - kDelayCorrection);
    bridgeLine.setDelay(static_cast<float>(static_cast<double>(baseDelay) * bowPosition));
    neckLine.setDelay(neckShare());
  }

  void setBowPosition(float position) {
    bowPosition = position;
    bridgeLine.setDelay(static_cast<float>(static_cast<double>(position) * baseDelay));
    neckLine.setDelay(neckShare());
  }

  void setBowSlope(float slope) { bowCurve.slope = slope; }

  void setVibratoFrequency(float frequency) { vibrato.setFrequency(frequency, inverseSampleRate); }

  // What the sample loop takes from the inlets, once per vector.
  struct Controls {
    float bowVelocity;
    float vibratoDepth;  // a fraction of baseDelay
  };

  // One vector of output, on local copies of the elements. A vibrato depth
  // of 0, negative or NaN leaves the oscillator and the neck delay where
  // they are; the test is the same for the whole vector.
  void process(const Controls& c, float* out, int n) {
    if (c.vibratoDepth > 0.0f) {
      run<true>(c, out, n);
    } else {
      run<false>(c, out, n);
    }
  }

  // One output sample: process() for a single sample.
  float tick(float bowVelocity, float vibratoDepth) {
    float y;
    process(Controls{bowVelocity, vibratoDepth}, &y, 1);
    return y;
  }

 private:
  template <bool kVibrato>
  void run(const Controls& c, float* out, int n) {
    LinearDelay neck = neckLine;
    LinearDelay bridge = bridgeLine;
    OnePoleFilter loop = loopFilter;
    TwoPoleResonator body = bodyFilter;
    BowCurve curve = bowCurve;
    float phase = vibrato.phase;
    const float increment = vibrato.increment;
    const float* table = vibrato.table;
    const double base = baseDelay;
    const double neckShareOfBase = (1.0 - bowPosition) * base;
    const float bowVelocity = c.bowVelocity;
    const double depth = c.vibratoDepth;
    for (int j = 0; j < n; ++j) {
      const float b = -loop.tick(bridge.lastOutput);
      const float nk = neck.lastOutput;
      const float d = static_cast<float>(bowVelocity - (static_cast<double>(nk) + b));
      double u = static_cast<double>(d) * curve.tick(d);
      // A bow velocity or slope that is not a finite number adds nothing,
      // and nothing non-finite is stored in the string or its filters, so
      // the string can be bowed again once the inputs are sane.
      if (!isfinite(u)) u = 0.0;
      neck.tick(finiteOrZero(static_cast<float>(b + u)));
      bridge.tick(finiteOrZero(static_cast<float>(nk + u)));
      if constexpr (kVibrato) {
        float p = static_cast<float>(static_cast<double>(phase) + increment);
        if (!(p >= 0.0f && p < 1024.0f)) p = VibratoOscillator::wrap(p);
        phase = p;
        const int32_t i = static_cast<int32_t>(p);
        const double f = p - i;
        const double t0 = table[i & (VibratoOscillator::kTableSize - 1)];
        const double t1 = table[(i + 1) & (VibratoOscillator::kTableSize - 1)];
        const float v = static_cast<float>(t0 + (t1 - t0) * f);
        neck.setDelay(static_cast<float>(static_cast<double>(v) * base * depth + neckShareOfBase));
      }
      const float y = body.tick(bridge.lastOutput);
      if (!isfinite(loop.previousOutput)) loop.previousOutput = loop.lastOutput = 0.0f;
      if (!isfinite(body.state1)) body.clear();
      // A huge but finite bow velocity drives the string to near the float
      // limit, where the body filter's sum can overflow: that sample is
      // silence rather than an infinity at the outlet.
      out[j] = finiteOrZero(y);
    }
    neckLine = neck;
    bridgeLine = bridge;
    loopFilter = loop;
    bodyFilter = body;
    bowCurve = curve;
    vibrato.phase = phase;
  }

  static float loopPole(float rate) { return static_cast<float>(kLoopPoleBase - kLoopPoleRate / rate); }
  float neckShare() const { return static_cast<float>((1.0 - bowPosition) * baseDelay); }
  static float finiteOrZero(float x) { return isfinite(x) ? x : 0.0f; }
};
