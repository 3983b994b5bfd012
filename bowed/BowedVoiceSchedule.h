// How BowedVoice lays its samples out over a vector: stretches that run
// without the guards and are checked and run again with them where one
// could have fired, spans between the lines' wraps, copies of the elements
// in locals, and the vibrato's read positions worked out ahead. What each
// sample computes is BowedVoice::sample; nothing here changes a result.
// Included by BowedVoice.h, after the voice.
#pragma once

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <type_traits>

#include "host/Lanes.h"

struct BowedVoice::Schedule {
  // A vector shorter than this runs guarded straight away: saving, checking
  // and perhaps restoring the line slots of a stretch costs more than the
  // guards save on so few samples.
  static constexpr int kShortest = 8;

  // The guards against non-finite values fire only on extreme input. Each
  // stretch of up to kStretch samples therefore runs first without them;
  // only if what it wrote is not all finite (a guard could have fired) is the
  // stretch run again with the guards, from the state before it: the copies
  // are not kept and the line slots it wrote are restored. Either way the
  // samples are those of guarded samples. Runs without guards take the short
  // forms only (shortFormsHold: every rate above 2 kHz); elsewhere every
  // sample runs guarded. The calls down to the sample loops are inlined into
  // each caller: with BowedVoiceGroup in the same unit (it runs some voices
  // alone) the compiler would otherwise keep one copy out of line, and the
  // lone object's loops cost a little more there.
  __attribute__((always_inline)) static void process(BowedVoice& v, const Controls& c, float* out, int n) {
    if (!takesStretches(v, n)) {
      runGuarded(v, c, out, n);
      return;
    }
    for (int start = 0; start < n; start += kStretch) {
      const int m = n - start < kStretch ? n - start : kStretch;
      float savedNeck[kStretch];
      float savedBridge[kStretch];
      copySlots(v.neckLine, savedNeck, m, false);
      copySlots(v.bridgeLine, savedBridge, m, false);
      if (!runUnguarded(v, c, out + start, m)) {
        copySlots(v.neckLine, savedNeck, m, true);
        copySlots(v.bridgeLine, savedBridge, m, true);
        runGuarded(v, c, out + start, m);
      }
    }
  }

  // Whether a vector of n samples runs in stretches without the guards
  // first.
  static bool takesStretches(const BowedVoice& v, int n) {
    return n >= kShortest && v.shortFormsHold() && v.neckLine.buffer != nullptr && v.bridgeLine.buffer != nullptr;
  }

  static void runGuarded(BowedVoice& v, const Controls& c, float* out, int n) {
    constexpr Guards kEvery = Guards::kEverySample;
    if (v.shortFormsHold()) {
      c.vibratoDepth > 0.0f ? run<kEvery, Vibrato::kEverySample, true>(v, c, out, n)
                            : run<kEvery, Vibrato::kStill, true>(v, c, out, n);
    } else {
      c.vibratoDepth > 0.0f ? run<kEvery, Vibrato::kEverySample, false>(v, c, out, n)
                            : run<kEvery, Vibrato::kStill, false>(v, c, out, n);
    }
  }

  // The vibrato sweeps the neck delay over the values of vibratoDelay for v
  // within [-1, 1], the table's range; the expression is monotonic in v, so
  // its two ends bound it. Within the line's delays, setDelayWithin (the
  // sweep's arithmetic) gives what setDelay gives.
  __attribute__((always_inline)) static bool runUnguarded(BowedVoice& v, const Controls& c, float* out, int n) {
    constexpr Guards kAfter = Guards::kAfterStretch;
    switch (unguardedVibrato(v, c)) {
      case Vibrato::kStill: return run<kAfter, Vibrato::kStill, true>(v, c, out, n);
      case Vibrato::kSwept: return run<kAfter, Vibrato::kSwept, true>(v, c, out, n);
      default: return run<kAfter, Vibrato::kEverySample, true>(v, c, out, n);
    }
  }

  // The vibrato's form in a run without guards: still, swept where the
  // sweep stays within the neck line, else set every sample.
  static Vibrato unguardedVibrato(const BowedVoice& v, const Controls& c) {
    if (!(c.vibratoDepth > 0.0f)) return Vibrato::kStill;
    const double base = v.baseDelay;
    const double depth = c.vibratoDepth;
    const double share = (1.0 - v.bowPosition) * base;
    const float low = vibratoDelay(-1.0, base, depth, share);
    const float high = vibratoDelay(1.0, base, depth, share);
    const float longest = static_cast<float>(v.neckLine.length - 1.0);
    const bool within = low >= 0.0f && high >= 0.0f && low <= longest && high <= longest;
    return within ? Vibrato::kSwept : Vibrato::kEverySample;
  }

  // An element itself in a guarded run (one sample, a short vector or a
  // rare re-run, where copying it in and out costs more than it saves),
  // else a copy in a local that is kept only if the stretch stands.
  template <Guards kGuards, class T>
  using Working = std::conditional_t<kGuards == Guards::kEverySample, T&, T>;

  // The state a run changes, for the length of the run: the elements (each
  // Working), and the filters' memories as doubles for a run without
  // guards.
  template <Guards kGuards>
  struct Locals {
    Working<kGuards, LinearDelay> neck;
    Working<kGuards, LinearDelay> bridge;
    Working<kGuards, OnePoleFilter> loop;
    Working<kGuards, TwoPoleResonator> body;
    Working<kGuards, BowCurve> curve;
    Working<kGuards, float> phase;
    double loopOutput;
    double body1;
    double body2;

    explicit Locals(BowedVoice& v)
        : neck(v.neckLine),
          bridge(v.bridgeLine),
          loop(v.loopFilter),
          body(v.bodyFilter),
          curve(v.bowCurve),
          phase(v.vibrato.phase),
          loopOutput(loop.previousOutput),
          body1(body.state1),
          body2(body.state2) {}

    // What a sample works on.
    Strand strand() { return {neck, bridge, loop, body, curve, phase, loopOutput, body1, body2}; }

    // After a run without guards of n samples into out: the filters'
    // memories from the doubles that held them.
    void settle(const float* out, int n) {
      loop.previousOutput = loop.lastOutput = static_cast<float>(loopOutput);
      body.state1 = static_cast<float>(body1);
      body.state2 = static_cast<float>(body2);
      body.lastOutput = n > 0 ? out[n - 1] : body.lastOutput;
    }

    // Back into the voice, only what the samples change: at a short vector,
    // storing the unchanged fields too is a fair share of the call. (A
    // guarded run works on the voice itself and has nothing to keep.)
    template <Vibrato kVibrato>
    void keep(BowedVoice& v) const {
      static_assert(kGuards == Guards::kAfterStretch, "only copies are kept");
      v.neckLine.keepPosition(neck);
      if constexpr (kVibrato != Vibrato::kStill) {
        v.neckLine.fraction = neck.fraction;
        v.neckLine.oneMinusFraction = neck.oneMinusFraction;
      }
      v.bridgeLine.keepPosition(bridge);
      v.loopFilter.previousOutput = loop.previousOutput;
      v.loopFilter.lastOutput = loop.lastOutput;
      v.bodyFilter.state1 = body.state1;
      v.bodyFilter.state2 = body.state2;
      v.bodyFilter.lastOutput = body.lastOutput;
      v.bowCurve.lastOutput = curve.lastOutput;
      v.vibrato.phase = phase;
    }
  };

  // n samples; whether they may stand (always so with the guards).
  template <Guards kGuards, Vibrato kVibrato, bool kShortForms>
  __attribute__((always_inline)) static bool run(BowedVoice& v, const Controls& c, float* out, int n) {
    constexpr bool kGuarded = kGuards == Guards::kEverySample;
    Locals<kGuards> locals(v);
    auto& neck = locals.neck;
    auto& bridge = locals.bridge;
    const Strand s = locals.strand();
    const double base = v.baseDelay;
    const Fixed k{c.bowVelocity, v.vibrato.table, v.vibrato.increment,
                  base,          c.vibratoDepth,  (1.0 - v.bowPosition) * base};
    Sweep sweep;
    if constexpr (kVibrato == Vibrato::kSwept) {
      sweep.index[0] = neck.readIndex;
      sweep.fraction[0] = neck.fraction;
      sweep.oneMinusFraction[0] = neck.oneMinusFraction;
      // The phase through a float of its own: a pointer into the locals
      // that reached the sweep (not inlined) would keep all of them in
      // memory for the run.
      float phase = locals.phase;
      if (sweepWide) {
        sweepPositionsWide(sweep, k.table, phase, k.increment, k.base, k.depth, k.share, neck.writeIndex, neck.length,
                           n);
      } else {
        sweepPositions(sweep, k.table, phase, k.increment, k.base, k.depth, k.share, neck.writeIndex, neck.length, n);
      }
      locals.phase = phase;
    }
    if constexpr (kGuarded) {
      // A vector of one sample (a host that runs its chain sample by
      // sample) passes by what the loop sets up for the samples after it.
      if (n == 1) {
        out[0] = sample<kGuards, kVibrato, kShortForms>(s, k, &sweep, 0);
      } else {
        for (int j = 0; j < n; ++j) out[j] = sample<kGuards, kVibrato, kShortForms>(s, k, &sweep, j);
      }
      return true;
    } else {
      // In spans where no write index, nor the bridge's read index (nor the
      // neck's, without the vibrato), reaches the last slot of its line.
      int j = 0;
      while (j < n) {
        int span = n - j;
        span = std::min(span, neck.length - 1 - neck.writeIndex);
        span = std::min(span, bridge.length - 1 - bridge.writeIndex);
        span = std::min(span, bridge.length - 1 - bridge.readIndex);
        if constexpr (kVibrato == Vibrato::kStill) span = std::min(span, neck.length - 1 - neck.readIndex);
        if (span > 0) {
          for (const int end = j + span; j < end; ++j) out[j] = sample<kGuards, kVibrato, true, false>(s, k, &sweep, j);
        } else {
          out[j] = sample<kGuards, kVibrato, true>(s, k, &sweep, j);
          ++j;
        }
      }
      locals.settle(out, n);
      // Whether a guard could have fired: each makes a line input or an
      // output sample not finite, but the body filter's state at the end
      // (a state that turns non-finite earlier makes the next output so).
      if (!(isfinite(locals.body.state1) && slotsFinite(v.neckLine.buffer, v.neckLine.writeIndex, neck.length, n) &&
            slotsFinite(v.bridgeLine.buffer, v.bridgeLine.writeIndex, bridge.length, n) && allFinite(out, n))) {
        return false;
      }
      if constexpr (kVibrato == Vibrato::kSwept) {
        neck.readIndex = sweep.index[n];
        neck.fraction = sweep.fraction[n];
        neck.oneMinusFraction = sweep.oneMinusFraction[n];
      }
      locals.template keep<kVibrato>(v);
      return true;
    }
  }

  // The m slots from the line's write index on (wrapping), into or out of `saved`.
  static void copySlots(LinearDelay& line, float* saved, int m, bool restore) {
    const int32_t w = line.writeIndex;
    const int first = line.length - w < m ? line.length - w : m;
    float* a = line.buffer + w;
    float* b = line.buffer;
    if (restore) {
      for (int k = 0; k < first; ++k) a[k] = saved[k];
      for (int k = first; k < m; ++k) b[k - first] = saved[k];
    } else {
      for (int k = 0; k < first; ++k) saved[k] = a[k];
      for (int k = first; k < m; ++k) saved[k] = b[k - first];
    }
  }

  // Whether none of the n samples is infinite or NaN: x - x is 0 for every
  // finite x and NaN otherwise, and a NaN stays in a sum.
  static bool allFinite(const float* x, int n) {
    int k = 0;
    lanes::FourFloats sum(0.0f);
    for (; k + 4 <= n; k += 4) {
      const lanes::FourFloats v = lanes::loadedFour(x + k);
      sum = sum + (v - v);
    }
    float each[4];
    lanes::storeTo(each, sum);
    float tail = (each[0] + each[1]) + (each[2] + each[3]);
    for (; k < n; ++k) tail += x[k] - x[k];
    return tail == 0.0f;
  }

  // allFinite for the n slots of a line from index `from` on, wrapping.
  static bool slotsFinite(const float* buffer, int32_t from, int32_t length, int n) {
    const int first = length - from < n ? length - from : n;
    return allFinite(buffer + from, first) && allFinite(buffer, n - first);
  }

  // What one sample of the sweep computes, lanes of samples side by side:
  // the vibrato's value from the entries and weight, the neck's delay, the
  // write index after the sample's tick (below 2 length, one wrap) and from
  // them the read position, as the neck line's setDelayWithin sets it.
  template <class Doubles, class Floats>
  __attribute__((always_inline)) static void sweepLanes(const Doubles& base, const Doubles& depth, const Doubles& share,
                                                        const Doubles& slots, const Floats& weight, const Floats& below,
                                                        const Floats& above, const Doubles& written, int32_t* index,
                                                        float* fraction, float* oneMinusFraction) {
    const auto v = VibratoOscillator::interpolated(below, above, weight);
    const auto delay = vibratoDelay(lanes::widened(v), base, depth, share);
    const Doubles w = lanes::minusWhere(written >= slots, written, slots);
    const Doubles p = LinearDelay::positionWithin(w, lanes::widened(delay), slots);
    LinearDelay::splitPosition(p, index, fraction, oneMinusFraction);
  }

  // sweepPositions eight samples side by side, for processors with the wide
  // lanes (AVX2): the table's entries looked up (gathered) eight at a time,
  // the rest four at a time.
  LANES_WIDE_FUNCTION __attribute__((noinline, flatten)) static void sweepPositionsWide(
      Sweep& sweep, const float* table, float& phase, float increment, double base, double depth, double share,
      int32_t writeIndex, int32_t length, int n) {
    alignas(32) float phases[kStretch + 8];
    VibratoOscillator::advanceMany(phase, increment, phases, n);
    for (int j = n; j < ((n + 7) & ~7); ++j) phases[j] = 0.0f;
    using lanes::FourDoubles;
    using lanes::FourFloats;
    const FourDoubles baseLanes(base), depthLanes(depth), shareLanes(share), slots(static_cast<double>(length));
    for (int j = 0; j < n; j += 8) {
      lanes::EightFloats weight, below, above;
      VibratoOscillator::lookUp(table, lanes::loadedEight(phases + j), weight, below, above);
      // The write index after sample j's tick, before its wrap.
      const FourDoubles w = lanes::countingFrom(writeIndex + static_cast<double>(j) + 1.0);
      sweepLanes(baseLanes, depthLanes, shareLanes, slots, lanes::lowHalf(weight), lanes::lowHalf(below),
                 lanes::lowHalf(above), w, sweep.index + j + 1, sweep.fraction + j + 1, sweep.oneMinusFraction + j + 1);
      sweepLanes(baseLanes, depthLanes, shareLanes, slots, lanes::highHalf(weight), lanes::highHalf(below),
                 lanes::highHalf(above), w + FourDoubles(4.0), sweep.index + j + 5, sweep.fraction + j + 5,
                 sweep.oneMinusFraction + j + 5);
    }
  }

  // For j < n, entry j + 1 of `sweep` is what the neck line's
  // setDelayWithin sets after sample j's tick, with the vibrato's value of
  // sample j; `phase` ends where n steps of the oscillator leave it. The
  // oscillator's phase is a chain of additions, one sample after the other
  // (advanceMany); the rest is independent from sample to sample and runs
  // two samples side by side (sweepLanes). The wraps add or subtract either
  // the length or +0, and +0 changes nothing: the write index and the read
  // position are never -0 (an integer as a double, and that less a delay).
  static void sweepPositions(Sweep& sweep, const float* table, float& phase, float increment, double base, double depth,
                             double share, int32_t writeIndex, int32_t length, int n) {
    alignas(16) float weight[kStretch + 4];
    alignas(16) float below[kStretch + 4];
    alignas(16) float above[kStretch + 4];
    float phases[kStretch];
    VibratoOscillator::advanceMany(phase, increment, phases, n);
    for (int j = 0; j < n; ++j) VibratoOscillator::lookUp(table, phases[j], weight[j], below[j], above[j]);
    for (int j = n; j < ((n + 3) & ~3); ++j) weight[j] = below[j] = above[j] = 0.0f;
    using lanes::TwoDoubles;
    using lanes::TwoFloats;
    const TwoDoubles baseLanes(base), depthLanes(depth), shareLanes(share), slots(static_cast<double>(length));
    for (int j = 0; j < n; j += 4) {
      const lanes::FourFloats f = lanes::loadedFour(weight + j);
      const lanes::FourFloats a = lanes::loadedFour(below + j);
      const lanes::FourFloats b = lanes::loadedFour(above + j);
      // The write index after sample j's tick, before its wrap.
      const TwoDoubles w = TwoDoubles(writeIndex + static_cast<double>(j)) + lanes::pairOf(1.0, 2.0);
      sweepLanes(baseLanes, depthLanes, shareLanes, slots, lanes::lowHalf(f), lanes::lowHalf(a), lanes::lowHalf(b), w,
                 sweep.index + j + 1, sweep.fraction + j + 1, sweep.oneMinusFraction + j + 1);
      sweepLanes(baseLanes, depthLanes, shareLanes, slots, lanes::highHalf(f), lanes::highHalf(a), lanes::highHalf(b),
                 w + TwoDoubles(2.0), sweep.index + j + 3, sweep.fraction + j + 3, sweep.oneMinusFraction + j + 3);
    }
  }
};

__attribute__((always_inline)) inline void BowedVoice::process(const Controls& c, float* out, int n) {
  Schedule::process(*this, c, out, n);
}
