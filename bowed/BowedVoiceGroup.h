// BowedVoiceGroup: several bowed~ voices computed together, two voices in
// each pair of double lanes, two pairs one after the other within each
// sample. A voice alone is bound by the count of its operations more than
// by its recursions (the loop filter and the body filter wait only on their
// own last sample; what the lines return was written many samples before);
// a pair of voices in lanes takes one operation where two voices take two,
// and the voices' line slots are still written and read one at a time.
//
// Each voice performs exactly the operations it performs alone, in the same
// order, in its own lane: its samples and its state afterwards are the ones
// its own process() gives, bit for bit, whatever the grouping. The
// stretches run as the voice's Schedule runs them: without the guards on
// copies of the elements, voices of one vibrato form together (still, or
// swept over the stretch ahead); a voice whose stretch is not all finite is
// put back (its slots restored, its copies dropped) and runs that stretch
// guarded alone, as it would alone. A run is cut at the first wrap of any
// voice's indices, which cuts no voice's arithmetic. A voice whose vector
// does not take the unguarded stretches (a short vector, a rate at which
// the short forms do not hold, a line without storage, a vibrato that
// sweeps past the neck line), and the last of an odd count of one form,
// runs alone.
#pragma once

#include <stddef.h>

#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include "bowed/BowedVoice.h"

struct BowedVoiceGroup {
  using Schedule = BowedVoice::Schedule;
  using Controls = BowedVoice::Controls;
  using Vibrato = BowedVoice::Vibrato;
  using Guards = BowedVoice::Guards;
  static constexpr int kStretch = BowedVoice::kStretch;
  // The most voices sorted at once; more are taken this many at a time.
  static constexpr int kMost = 16;

  // n samples of `count` voices: out[i] and the state of *voices[i] as
  // voices[i]->process(controls[i], out[i], n) leaves them.
  static void process(BowedVoice* const* voices, const Controls* controls, float* const* out, int count, int n) {
    for (int first = 0; first < count; first += kMost) {
      const int size = count - first < kMost ? count - first : kMost;
      // The voices whose stretches run unguarded first, by vibrato form;
      // the others, and the last of an odd count of one form, alone.
      Members still, swept;
      for (int i = first; i < first + size; ++i) {
        BowedVoice& v = *voices[i];
        const Vibrato form =
            Schedule::takesStretches(v, n) ? Schedule::unguardedVibrato(v, controls[i]) : Vibrato::kEverySample;
        if (form == Vibrato::kStill) {
          still.add(v, controls[i], out[i]);
        } else if (form == Vibrato::kSwept) {
          swept.add(v, controls[i], out[i]);
        } else {
          v.process(controls[i], out[i], n);
        }
      }
      for (Members* m : {&still, &swept}) {
        if (m->count % 2 == 1) {
          --m->count;
          m->voices[m->count]->process(*m->controls[m->count], m->out[m->count], n);
        }
      }
      for (int start = 0; start < n; start += kStretch) {
        const int m = n - start < kStretch ? n - start : kStretch;
        stretches<Vibrato::kStill>(still, start, m);
        stretches<Vibrato::kSwept>(swept, start, m);
      }
    }
  }

 private:
  // Voices of one vibrato form, with their controls and outlets.
  struct Members {
    BowedVoice* voices[kMost];
    const Controls* controls[kMost];
    float* out[kMost];
    int count = 0;

    void add(BowedVoice& v, const Controls& c, float* o) {
      voices[count] = &v;
      controls[count] = &c;
      out[count] = o;
      ++count;
    }
  };

  // A stretch of `length` samples from `start` of an even count of voices
  // of one form, four (two pairs) or two at a time.
  template <Vibrato kVibrato>
  static void stretches(const Members& m, int start, int length) {
    int q = 0;
    for (; q + 4 <= m.count; q += 4) together<kVibrato, 2>(m.voices + q, m.controls + q, m.out + q, start, length);
    if (q < m.count) together<kVibrato, 1>(m.voices + q, m.controls + q, m.out + q, start, length);
  }

  using Locals = Schedule::Locals<Guards::kAfterStretch>;

  template <int W, size_t... I>
  static std::array<Locals, W> localsOf(BowedVoice* const* voices, std::index_sequence<I...>) {
    return {Locals(*voices[I])...};
  }

  // One stretch of P pairs of voices, as Schedule::process runs a stretch
  // of each: the unguarded run (here the pairs in lanes), then each voice's
  // check, and its guarded run alone where the check fails.
  template <Vibrato kVibrato, int P>
  __attribute__((noinline)) static void together(BowedVoice* const* voices, const Controls* const* controls,
                                                 float* const* outs, int start, int m) {
    constexpr int W = 2 * P;
    float savedNeck[W][kStretch];
    float savedBridge[W][kStretch];
    for (int q = 0; q < W; ++q) {
      Schedule::copySlots(voices[q]->neckLine, savedNeck[q], m, false);
      Schedule::copySlots(voices[q]->bridgeLine, savedBridge[q], m, false);
    }
    std::array<Locals, W> locals = localsOf<W>(voices, std::make_index_sequence<W>());
    BowedVoice::Fixed k[W];
    BowedVoice::Sweep sweep[W];
    float* out[W];
    for (int q = 0; q < W; ++q) {
      BowedVoice& v = *voices[q];
      const Controls& c = *controls[q];
      const double base = v.baseDelay;
      k[q] = BowedVoice::Fixed{c.bowVelocity, v.vibrato.table, v.vibrato.increment,
                               base,          c.vibratoDepth,  (1.0 - v.bowPosition) * base};
      out[q] = outs[q] + start;
      if constexpr (kVibrato == Vibrato::kSwept) {
        LinearDelay& neck = locals[q].neck;
        sweep[q].index[0] = neck.readIndex;
        sweep[q].fraction[0] = neck.fraction;
        sweep[q].oneMinusFraction[0] = neck.oneMinusFraction;
        float phase = locals[q].phase;
        if (BowedVoice::sweepWide) {
          Schedule::sweepPositionsWide(sweep[q], k[q].table, phase, k[q].increment, k[q].base, k[q].depth, k[q].share,
                                       neck.writeIndex, neck.length, m);
        } else {
          Schedule::sweepPositions(sweep[q], k[q].table, phase, k[q].increment, k[q].base, k[q].depth, k[q].share,
                                   neck.writeIndex, neck.length, m);
        }
        locals[q].phase = phase;
      }
    }
    inPairs<kVibrato, P>(locals.data(), k, sweep, out, m);
    for (int q = 0; q < W; ++q) {
      BowedVoice& v = *voices[q];
      Locals& l = locals[q];
      l.settle(out[q], m);
      // Schedule::run's check: whether a guard could have fired.
      if (!(isfinite(l.body.state1) &&
            Schedule::slotsFinite(v.neckLine.buffer, v.neckLine.writeIndex, l.neck.length, m) &&
            Schedule::slotsFinite(v.bridgeLine.buffer, v.bridgeLine.writeIndex, l.bridge.length, m) &&
            Schedule::allFinite(out[q], m))) {
        Schedule::copySlots(v.neckLine, savedNeck[q], m, true);
        Schedule::copySlots(v.bridgeLine, savedBridge[q], m, true);
        Schedule::runGuarded(v, *controls[q], out[q], m);
        continue;
      }
      if constexpr (kVibrato == Vibrato::kSwept) {
        l.neck.readIndex = sweep[q].index[m];
        l.neck.fraction = sweep[q].fraction[m];
        l.neck.oneMinusFraction = sweep[q].oneMinusFraction[m];
      }
      l.template keep<kVibrato>(v);
    }
  }

  using Doubles = lanes::TwoDoubles;
  using Floats = lanes::TwoFloats;

  // The longest run from sample j on in which no write index of the lines,
  // nor the bridge's read index (nor the neck's, without the vibrato),
  // reaches the last slot of its line: neither index wraps in it.
  template <Vibrato kVibrato>
  static int longestRun(const LinearDelay& neck, const LinearDelay& bridge, int j, int m) {
    int span = m - j;
    span = std::min(span, neck.length - 1 - neck.writeIndex);
    span = std::min(span, bridge.length - 1 - bridge.writeIndex);
    span = std::min(span, bridge.length - 1 - bridge.readIndex);
    if constexpr (kVibrato == Vibrato::kStill) span = std::min(span, neck.length - 1 - neck.readIndex);
    return span;
  }

  // A pair of voices' state in lanes, voice a in the low lane and b in the
  // high one, for the length of a run of samples in pairs: what BowedVoice's
  // sample keeps in its locals, each lane a double holding the value it
  // holds there.
  struct Pair {
    Doubles bridgeOutput;  // the bridge line's last output, widened
    Doubles neckOutput;    // the neck line's
    Doubles loopOutput;
    Doubles body1;
    Doubles body2;
    Doubles curve;  // the curve's last output, widened
    Doubles bowVelocity, inputGain, pole, slope, bodyGain, a1, a2;
    Floats neckFraction, neckOneMinusFraction, bridgeFraction, bridgeOneMinusFraction;

    Pair(const Locals& a, const Locals& b, const BowedVoice::Fixed& ka, const BowedVoice::Fixed& kb)
        : bridgeOutput(lanes::widened(lanes::pairOf(a.bridge.lastOutput, b.bridge.lastOutput))),
          neckOutput(lanes::widened(lanes::pairOf(a.neck.lastOutput, b.neck.lastOutput))),
          loopOutput(lanes::pairOf(a.loopOutput, b.loopOutput)),
          body1(lanes::pairOf(a.body1, b.body1)),
          body2(lanes::pairOf(a.body2, b.body2)),
          curve(lanes::widened(lanes::pairOf(a.curve.lastOutput, b.curve.lastOutput))),
          bowVelocity(lanes::widened(lanes::pairOf(ka.bowVelocity, kb.bowVelocity))),
          inputGain(lanes::widened(lanes::pairOf(a.loop.inputGain, b.loop.inputGain))),
          pole(lanes::widened(lanes::pairOf(a.loop.pole, b.loop.pole))),
          slope(lanes::widened(lanes::pairOf(a.curve.slope, b.curve.slope))),
          bodyGain(lanes::widened(lanes::pairOf(a.body.gain, b.body.gain))),
          a1(lanes::widened(lanes::pairOf(a.body.poleCoefficient1, b.body.poleCoefficient1))),
          a2(lanes::widened(lanes::pairOf(a.body.poleCoefficient2, b.body.poleCoefficient2))),
          neckFraction(lanes::pairOf(a.neck.fraction, b.neck.fraction)),
          neckOneMinusFraction(lanes::pairOf(a.neck.oneMinusFraction, b.neck.oneMinusFraction)),
          bridgeFraction(lanes::pairOf(a.bridge.fraction, b.bridge.fraction)),
          bridgeOneMinusFraction(lanes::pairOf(a.bridge.oneMinusFraction, b.bridge.oneMinusFraction)) {}

    // Back into the two voices' locals: all the samples change but the
    // indices, which the caller keeps.
    void keep(Locals& a, Locals& b) const {
      a.bridge.lastOutput = static_cast<float>(lanes::lane(bridgeOutput, 0));
      b.bridge.lastOutput = static_cast<float>(lanes::lane(bridgeOutput, 1));
      a.neck.lastOutput = static_cast<float>(lanes::lane(neckOutput, 0));
      b.neck.lastOutput = static_cast<float>(lanes::lane(neckOutput, 1));
      a.loopOutput = lanes::lane(loopOutput, 0);
      b.loopOutput = lanes::lane(loopOutput, 1);
      a.body1 = lanes::lane(body1, 0);
      b.body1 = lanes::lane(body1, 1);
      a.body2 = lanes::lane(body2, 0);
      b.body2 = lanes::lane(body2, 1);
      a.curve.lastOutput = static_cast<float>(lanes::lane(curve, 0));
      b.curve.lastOutput = static_cast<float>(lanes::lane(curve, 1));
    }

    // The slots one sample of each voice writes and reads.
    struct Slots {
      float* neckWrite[2];
      const float* neckEarlier[2];
      const float* neckLater[2];
      float* bridgeWrite[2];
      const float* bridgeEarlier[2];
      const float* bridgeLater[2];
    };

    // The curve for the two lanes at s = |d slope| + 0.75, as BowCurve's
    // fromScaled gives it: where s <= 1, s - (s - 1) is exactly 1 (s - 1 is
    // exact there), so the quotient is exactly the ceiling; elsewhere the
    // quotient is at most 1, so the ceiling never cuts it. A lane whose
    // quotient does not stand for pow (rare) takes the scalar form.
    __attribute__((always_inline)) static Doubles curveAt(const Doubles& s) {
      const Doubles one(1.0);
      const Doubles flattened = lanes::minusWhere(one >= s, s, s - one);
      const Doubles s2 = flattened * flattened;
      const Doubles y = one / (s2 * s2);
      const double y0 = lanes::lane(y, 0), y1 = lanes::lane(y, 1);
      if (__builtin_expect(lanes::maskBits(y >= Doubles(BowCurve::kSmallestSafe)) == 3 &&
                               BowCurve::awayFromHalfway(y0) && BowCurve::awayFromHalfway(y1),
                           1)) {
        return y;
      }
      return lanes::pairOf(scalarCurve(lanes::lane(s, 0)), scalarCurve(lanes::lane(s, 1)));
    }

    __attribute__((noinline)) static double scalarCurve(double s) {
      double y = BowCurve::kCurveCeiling;
      if (!(s <= 1.0)) {
        y = BowCurve::inverseFourthPower(s);
        if (y > BowCurve::kCurveCeiling) y = BowCurve::kCurveCeiling;
      }
      return y;
    }

    // One sample of both voices: BowedVoice::sample's unguarded form with
    // the short forms, lane by lane, the same operations in the same order.
    // The sample's b is -loopOutput: nk + b and b + u are the sums with its
    // negation, nk - loopOutput and u - loopOutput.
    __attribute__((always_inline)) void step(const Slots& at, float* outA, float* outB) {
      loopOutput = lanes::widened(lanes::narrowed(inputGain * bridgeOutput + pole * loopOutput));
      const Doubles d = lanes::widened(lanes::narrowed(bowVelocity - (neckOutput - loopOutput)));
      curve = lanes::widened(lanes::narrowed(curveAt(lanes::magnitude(d * slope) + Doubles(BowCurve::kCurveFloor))));
      const Doubles u = d * curve;
      const Floats toNeck = lanes::narrowed(u - loopOutput);
      const Floats toBridge = lanes::narrowed(neckOutput + u);
      *at.neckWrite[0] = lanes::lane(toNeck, 0);
      *at.neckWrite[1] = lanes::lane(toNeck, 1);
      *at.bridgeWrite[0] = lanes::lane(toBridge, 0);
      *at.bridgeWrite[1] = lanes::lane(toBridge, 1);
      neckOutput = lanes::widened(LinearDelay::interpolated(lanes::pairOf(*at.neckEarlier[0], *at.neckEarlier[1]),
                                                            lanes::pairOf(*at.neckLater[0], *at.neckLater[1]),
                                                            neckOneMinusFraction, neckFraction));
      bridgeOutput = lanes::widened(LinearDelay::interpolated(lanes::pairOf(*at.bridgeEarlier[0], *at.bridgeEarlier[1]),
                                                              lanes::pairOf(*at.bridgeLater[0], *at.bridgeLater[1]),
                                                              bridgeOneMinusFraction, bridgeFraction));
      const Doubles w = bodyGain * bridgeOutput + a1 * body1 + a2 * body2;
      const Floats y = lanes::narrowed(w - body2);
      body2 = body1;
      body1 = lanes::widened(lanes::narrowed(w));
      *outA = lanes::lane(y, 0);
      *outB = lanes::lane(y, 1);
    }
  };

  // The samples of P pairs of voices, each pair in lanes, the pairs one
  // after the other within each sample: what the voices' unguarded runs
  // compute (Schedule::run), each voice's own sample by sample, in runs that
  // end at the first wrap of any voice's indices (a sample where one wraps
  // runs alone, every index wrapped as its line's tick wraps it).
  template <Vibrato kVibrato, int P>
  __attribute__((always_inline)) static void inPairs(Locals* locals, const BowedVoice::Fixed* k,
                                                     const BowedVoice::Sweep* sweep, float* const* out, int m) {
    constexpr int W = 2 * P;
    // The pairs' state, built in place (Pair has no default).
    alignas(Pair) unsigned char storage[P][sizeof(Pair)];
    Pair* pairs[P];
#pragma GCC unroll 4
    for (int p = 0; p < P; ++p) {
      pairs[p] = new (storage[p]) Pair(locals[2 * p], locals[2 * p + 1], k[2 * p], k[2 * p + 1]);
    }
    int j = 0;
    while (j < m) {
      int run = m - j;
#pragma GCC unroll 4
      for (int q = 0; q < W; ++q) run = std::min(run, longestRun<kVibrato>(locals[q].neck, locals[q].bridge, j, m));
      typename Pair::Slots at[P];
      if (run > 0) {
        // Within the run each index steps by one from where it starts.
        float* neckWrite[W];
        float* bridgeWrite[W];
        const float* neckRead[W];
        const float* bridgeRead[W];
#pragma GCC unroll 4
        for (int q = 0; q < W; ++q) {
          const LinearDelay& neck = locals[q].neck;
          const LinearDelay& bridge = locals[q].bridge;
          neckWrite[q] = neck.buffer + neck.writeIndex;
          bridgeWrite[q] = bridge.buffer + bridge.writeIndex;
          neckRead[q] = neck.buffer + neck.readIndex;
          bridgeRead[q] = bridge.buffer + bridge.readIndex;
        }
        for (int t = 0; t < run; ++t) {
#pragma GCC unroll 4
          for (int p = 0; p < P; ++p) {
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
              const int q = 2 * p + h;
              at[p].neckWrite[h] = neckWrite[q] + t;
              at[p].bridgeWrite[h] = bridgeWrite[q] + t;
              at[p].bridgeEarlier[h] = bridgeRead[q] + t;
              at[p].bridgeLater[h] = bridgeRead[q] + t + 1;
              if constexpr (kVibrato == Vibrato::kStill) {
                at[p].neckEarlier[h] = neckRead[q] + t;
                at[p].neckLater[h] = neckRead[q] + t + 1;
              } else {
                const LinearDelay& neck = locals[q].neck;
                const int32_t r = sweep[q].index[j + t];
                at[p].neckEarlier[h] = neck.buffer + r;
                at[p].neckLater[h] = neck.buffer + (r == neck.length - 1 ? 0 : r + 1);
              }
            }
            if constexpr (kVibrato == Vibrato::kSwept) {
              const int a = 2 * p, b = 2 * p + 1;
              pairs[p]->neckFraction = lanes::pairOf(sweep[a].fraction[j + t], sweep[b].fraction[j + t]);
              pairs[p]->neckOneMinusFraction =
                  lanes::pairOf(sweep[a].oneMinusFraction[j + t], sweep[b].oneMinusFraction[j + t]);
            }
            pairs[p]->step(at[p], out[2 * p] + j + t, out[2 * p + 1] + j + t);
          }
        }
#pragma GCC unroll 4
        for (int q = 0; q < W; ++q) {
          locals[q].neck.writeIndex += run;
          locals[q].bridge.writeIndex += run;
          locals[q].bridge.readIndex += run;
          if constexpr (kVibrato == Vibrato::kStill) locals[q].neck.readIndex += run;
        }
        j += run;
      } else {
        for (int p = 0; p < P; ++p) {
          for (int h = 0; h < 2; ++h) {
            const int q = 2 * p + h;
            LinearDelay& neck = locals[q].neck;
            LinearDelay& bridge = locals[q].bridge;
            const int32_t neckRead = kVibrato == Vibrato::kStill ? neck.readIndex : sweep[q].index[j];
            const int32_t neckLater = neckRead == neck.length - 1 ? 0 : neckRead + 1;
            const int32_t bridgeLater = bridge.readIndex == bridge.length - 1 ? 0 : bridge.readIndex + 1;
            at[p].neckWrite[h] = neck.buffer + neck.writeIndex;
            at[p].neckEarlier[h] = neck.buffer + neckRead;
            at[p].neckLater[h] = neck.buffer + neckLater;
            at[p].bridgeWrite[h] = bridge.buffer + bridge.writeIndex;
            at[p].bridgeEarlier[h] = bridge.buffer + bridge.readIndex;
            at[p].bridgeLater[h] = bridge.buffer + bridgeLater;
            if (++neck.writeIndex >= neck.length) neck.writeIndex = 0;
            if (++bridge.writeIndex >= bridge.length) bridge.writeIndex = 0;
            neck.readIndex = neckLater;
            bridge.readIndex = bridgeLater;
          }
          if constexpr (kVibrato == Vibrato::kSwept) {
            const int a = 2 * p, b = 2 * p + 1;
            pairs[p]->neckFraction = lanes::pairOf(sweep[a].fraction[j], sweep[b].fraction[j]);
            pairs[p]->neckOneMinusFraction = lanes::pairOf(sweep[a].oneMinusFraction[j], sweep[b].oneMinusFraction[j]);
          }
          pairs[p]->step(at[p], out[2 * p] + j, out[2 * p + 1] + j);
        }
        ++j;
      }
    }
    for (int p = 0; p < P; ++p) pairs[p]->keep(locals[2 * p], locals[2 * p + 1]);
  }
};
