// BowedVoice: a bowed string made of two delay lines meeting at the bow.
// The wave leaving the bridge line is lowpassed and inverted, the wave leaving
// the neck line returns unchanged; the bow adds u = d * curve(d) to both,
// where d is the bow's velocity less the string's. The bridge line's output,
// through the body resonator, is the voice's output.
#pragma once

#include <math.h>
#include <stdint.h>

#include "bowed/BowCurve.h"
#include "bowed/OnePoleFilter.h"
#include "bowed/TwoPoleResonator.h"
#include "bowed/VibratoOscillator.h"
#include "elements/LinearDelay.h"
#include "host/Lanes.h"

struct BowedVoice {
  // Whether the vibrato's sweep runs in the wide lanes (where the processor
  // has them); either way the samples are the same. Tests turn it off to
  // check the other form on the same machine.
  static inline bool sweepWide = lanes::wideLanesAvailable();
  static constexpr int kStretch = 64;  // samples run between two checks; fewer than either line's slots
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

  // One vector of output: the samples of tick() one after the other, run
  // as Schedule (BowedVoiceSchedule.h) lays them out.
  void process(const Controls& c, float* out, int n);

  // One output sample: process() for a single sample.
  float tick(float bowVelocity, float vibratoDepth) {
    float y;
    process(Controls{bowVelocity, vibratoDepth}, &y, 1);
    return y;
  }

 private:
  struct Schedule;
  friend struct BowedVoiceGroup;

  // Where the guards against non-finite values are: in every sample (which
  // then runs on the elements themselves, on lines that may lack storage),
  // or after a stretch that runs without them on copies of the elements in
  // locals (see Schedule).
  enum class Guards { kEverySample, kAfterStretch };

  // How a sample moves the neck's delay with the vibrato. A vibrato depth of
  // 0, negative or NaN leaves the oscillator and the neck's delay where
  // they are, for the whole vector.
  enum class Vibrato {
    kStill,
    kEverySample,  // the oscillator steps and the neck's delay is set
    kSwept,        // the same, worked out ahead for the whole stretch (Sweep)
  };

  // The elements a sample changes (themselves, or copies in locals), and
  // for a run without guards the filters' memories held as doubles (each
  // the value of a float) between samples.
  struct Strand {
    LinearDelay& neck;
    LinearDelay& bridge;
    OnePoleFilter& loop;
    TwoPoleResonator& body;
    BowCurve& curve;
    float& phase;
    double& loopOutput;
    double& body1;
    double& body2;
  };

  // What stays the same over a run of samples.
  struct Fixed {
    float bowVelocity;
    const float* table;
    float increment;
    double base;
    double depth;  // of the vibrato, a fraction of base
    double share;  // the neck's share of base: its delay without vibrato
  };

  // The neck's read positions over a stretch of vibrato: sample j reads with
  // entry j (entry 0 is the line's position now, entry j + 1 the one sample j
  // sets).
  struct Sweep {
    int32_t index[kStretch + 4];
    float fraction[kStretch + 4];
    float oneMinusFraction[kStretch + 4];
  };

  // The neck's delay with the vibrato at v, rounded to a float: one sample,
  // or lanes of them.
  template <class Lanes>
  __attribute__((always_inline)) static auto vibratoDelay(const Lanes& v, const Lanes& base, const Lanes& depth,
                                                          const Lanes& share) {
    return lanes::narrowed(v * base * depth + share);
  }

  // One sample: the reference model's tick, step by step. kShortForms: the
  // curve without its offset and the body filter's difference form, where
  // shortFormsHold(). kMayWrap false: the caller has checked that no index
  // of the two lines wraps in this sample (the neck's read index, which the
  // vibrato sets anywhere, excepted). `sweep` is read with Vibrato::kSwept
  // only.
  template <Guards kGuards, Vibrato kVibrato, bool kShortForms, bool kMayWrap = true>
  __attribute__((always_inline)) static float sample(const Strand& s, const Fixed& k, const Sweep* sweep, int j) {
    constexpr bool kGuarded = kGuards == Guards::kEverySample;
    // The bridge line's output, lowpassed and inverted; the neck line's as it is.
    double b;
    if constexpr (kGuarded) {
      b = -s.loop.tick(s.bridge.lastOutput);
    } else {
      b = -s.loop.tickHeld(s.bridge.lastOutput, s.loopOutput);
    }
    const float nk = s.neck.lastOutput;
    // The velocity the bow adds to the string.
    const float d = static_cast<float>(k.bowVelocity - (static_cast<double>(nk) + b));
    double u = static_cast<double>(d) * (kShortForms ? s.curve.tickWithoutOffset(d) : s.curve.tick(d));
    if constexpr (kGuarded) {
      // A bow velocity or slope that is not a finite number adds nothing,
      // and nothing non-finite is stored in the string or its filters, so
      // the string can be bowed again once the inputs are sane.
      if (!isfinite(u)) u = 0.0;
      s.neck.tick(finiteOrZero(static_cast<float>(b + u)));
      s.bridge.tick(finiteOrZero(static_cast<float>(nk + u)));
    } else {
      // A non-finite u, b or nk makes one of the two line inputs
      // non-finite; so does anything the loop filter's guard would reset.
      const float toNeck = static_cast<float>(b + u);
      const float toBridge = static_cast<float>(nk + u);
      if constexpr (kVibrato == Vibrato::kSwept) {
        s.neck.readIndex = sweep->index[j];
        s.neck.fraction = sweep->fraction[j];
        s.neck.oneMinusFraction = sweep->oneMinusFraction[j];
      }
      s.neck.template tickStored<kMayWrap, kMayWrap || kVibrato != Vibrato::kStill>(toNeck);
      s.bridge.template tickStored<kMayWrap>(toBridge);
    }
    if constexpr (kVibrato == Vibrato::kEverySample) {
      const float v = VibratoOscillator::step(k.table, s.phase, k.increment);
      s.neck.setDelay(vibratoDelay(lanes::widened(v), k.base, k.depth, k.share));
    }
    // The bridge line's output of this sample through the body filter.
    if constexpr (kGuarded) {
      const float y = kShortForms ? s.body.tickDifference(s.bridge.lastOutput) : s.body.tick(s.bridge.lastOutput);
      if (!isfinite(s.loop.previousOutput)) s.loop.previousOutput = s.loop.lastOutput = 0.0f;
      if (!isfinite(s.body.state1)) s.body.clear();
      // A huge but finite bow velocity drives the string to near the float
      // limit, where the body filter's sum can overflow: that sample is
      // silence rather than an infinity at the outlet.
      return finiteOrZero(y);
    } else {
      static_assert(kShortForms, "a run without guards takes the short forms only");
      return s.body.tickDifferenceHeld(s.bridge.lastOutput, s.body1, s.body2);
    }
  }

  // The curve's offset 0 and the body's zeros at DC and Nyquist with a
  // positive a1 (always so at rates above 2 kHz): then a sample takes the
  // shorter forms of both, which give the same results.
  bool shortFormsHold() const { return bowCurve.hasNoOffset() && bodyFilter.takesDifference(); }

  // Below about 1378 Hz the pole would pass -1 and the string loop would
  // grow without end: it is held just within, at -0.99999, as the mandolin
  // holds its gains. Every pole within is kept as it is.
  static constexpr float kLargestLoopPole = 0.99999f;
  static float loopPole(float rate) {
    const double pole = kLoopPoleBase - kLoopPoleRate / rate;
    if (!(pole >= -static_cast<double>(kLargestLoopPole))) return -kLargestLoopPole;
    return static_cast<float>(pole);
  }
  float neckShare() const { return static_cast<float>((1.0 - bowPosition) * baseDelay); }
  static float finiteOrZero(float x) { return isfinite(x) ? x : 0.0f; }
};

#include "bowed/BowedVoiceSchedule.h"
