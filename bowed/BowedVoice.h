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

  // One output sample. vibratoDepth is a fraction of baseDelay; 0, negative
  // or NaN leaves the oscillator and the neck delay where they are.
  float tick(float bowVelocity, float vibratoDepth) {
    const float b = -loopFilter.tick(bridgeLine.lastOutput);
    const float n = neckLine.lastOutput;
    const float d = static_cast<float>(bowVelocity - (static_cast<double>(n) + b));
    double u = static_cast<double>(d) * bowCurve.tick(d);
    // A bow velocity or slope that is not a finite number adds nothing, and
    // nothing non-finite is stored in the string or its filters, so the
    // string can be bowed again once the inputs are sane.
    if (!isfinite(u)) u = 0.0;
    neckLine.tick(finiteOrZero(static_cast<float>(b + u)));
    bridgeLine.tick(finiteOrZero(static_cast<float>(n + u)));
    if (vibratoDepth > 0.0f) {
      neckLine.setDelay(static_cast<float>(static_cast<double>(vibrato.tick()) * baseDelay * vibratoDepth +
                                            (1.0 - bowPosition) * baseDelay));
    }
    const float y = bodyFilter.tick(bridgeLine.lastOutput);
    if (!isfinite(loopFilter.previousOutput)) loopFilter.previousOutput = loopFilter.lastOutput = 0.0f;
    if (!isfinite(bodyFilter.state1)) bodyFilter.clear();
    // A huge but finite bow velocity drives the string to near the float
    // limit, where the body filter's sum can overflow: that sample is silence
    // rather than an infinity at the outlet.
    return finiteOrZero(y);
  }

 private:
  static float loopPole(float rate) { return static_cast<float>(kLoopPoleBase - kLoopPoleRate / rate); }
  float neckShare() const { return static_cast<float>((1.0 - bowPosition) * baseDelay); }
  static float finiteOrZero(float x) { return isfinite(x) ? x : 0.0f; }
};
