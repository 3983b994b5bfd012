// BowedVoiceGroup: several bowed~ voices computed together. A voice alone
// waits at every sample on its own recursion (the loop filter, the bow's
// difference, the curve, the line inputs and the body filter, one after the
// other); the voices of a group are independent recursions, so their
// samples interleaved (one sample of every voice, then the next) let the
// processor overlap them, and the group costs less than its voices one
// after the other.
//
// Each voice performs exactly the operations it performs alone, in the same
// order: its samples and its state afterwards are the ones its own process()
// gives, bit for bit, whatever the grouping. The stretches run as the
// voice's Schedule runs them: without the guards on copies of the elements,
// voices of one vibrato form together (still, or swept over the stretch
// ahead); a voice whose stretch is not all finite is put back (its slots
// restored, its copies dropped) and runs that stretch guarded alone, as it
// would alone. A run is cut at the first wrap of any voice in the group,
// which cuts no voice's arithmetic. A voice whose vector does not take the
// unguarded stretches (a short vector, a rate at which the short forms do
// not hold, a line without storage, a vibrato that sweeps past the neck
// line) runs alone.
#pragma once

#include <stddef.h>

#include <array>
#include <utility>

#include "bowed/BowedVoice.h"

struct BowedVoiceGroup {
  using Schedule = BowedVoice::Schedule;
  using Controls = BowedVoice::Controls;
  using Vibrato = BowedVoice::Vibrato;
  using Guards = BowedVoice::Guards;
  static constexpr int kStretch = BowedVoice::kStretch;
  // Voices whose samples run interleaved; more run as groups of this many.
  static constexpr int kLargest = 4;

  // n samples of `count` voices: out[i] and the state of *voices[i] as
  // voices[i]->process(controls[i], out[i], n) leaves them.
  static void process(BowedVoice* const* voices, const Controls* controls, float* const* out, int count, int n) {
    // The voices that take the unguarded stretches, by vibrato form.
    constexpr int kMost = 16;
    for (int first = 0; first < count; first += kMost) {
      const int size = count - first < kMost ? count - first : kMost;
      BowedVoice* still[kMost];
      BowedVoice* swept[kMost];
      const Controls* stillControls[kMost];
      const Controls* sweptControls[kMost];
      float* stillOut[kMost];
      float* sweptOut[kMost];
      int stills = 0, sweeps = 0;
      for (int i = first; i < first + size; ++i) {
        BowedVoice& v = *voices[i];
        switch (form(v, controls[i], n)) {
          case Vibrato::kStill:
            still[stills] = &v, stillControls[stills] = &controls[i], stillOut[stills] = out[i], ++stills;
            break;
          case Vibrato::kSwept:
            swept[sweeps] = &v, sweptControls[sweeps] = &controls[i], sweptOut[sweeps] = out[i], ++sweeps;
            break;
          default: v.process(controls[i], out[i], n); break;
        }
      }
      for (int start = 0; start < n; start += kStretch) {
        const int m = n - start < kStretch ? n - start : kStretch;
        stretches<Vibrato::kStill>(still, stillControls, stillOut, stills, start, m);
        stretches<Vibrato::kSwept>(swept, sweptControls, sweptOut, sweeps, start, m);
      }
    }
  }

 private:
  // How the voice's Schedule would run this vector: kStill or kSwept for
  // its unguarded stretches, kEverySample for anything else (which then
  // runs alone).
  static Vibrato form(const BowedVoice& v, const Controls& c, int n) {
    if (n < Schedule::kShortest || !v.shortFormsHold() || v.neckLine.buffer == nullptr ||
        v.bridgeLine.buffer == nullptr) {
      return Vibrato::kEverySample;
    }
    if (!(c.vibratoDepth > 0.0f)) return Vibrato::kStill;
    // Schedule::runUnguarded's test of the sweep's two ends.
    const double base = v.baseDelay;
    const double depth = c.vibratoDepth;
    const double share = (1.0 - v.bowPosition) * base;
    const float low = BowedVoice::vibratoDelay(-1.0, base, depth, share);
    const float high = BowedVoice::vibratoDelay(1.0, base, depth, share);
    const float longest = static_cast<float>(v.neckLine.length - 1.0);
    const bool within = low >= 0.0f && high >= 0.0f && low <= longest && high <= longest;
    return within ? Vibrato::kSwept : Vibrato::kEverySample;
  }

  // A stretch of m samples from `start` of `count` voices of one form, in
  // groups of up to kLargest.
  template <Vibrato kVibrato>
  static void stretches(BowedVoice* const* voices, const Controls* const* controls, float* const* out, int count,
                        int start, int m) {
    int q = 0;
    for (; q + 4 <= count; q += 4) together<kVibrato, 4>(voices + q, controls + q, out + q, start, m);
    if (count - q == 3) together<kVibrato, 3>(voices + q, controls + q, out + q, start, m);
    if (count - q == 2) together<kVibrato, 2>(voices + q, controls + q, out + q, start, m);
    if (count - q == 1) together<kVibrato, 1>(voices + q, controls + q, out + q, start, m);
  }

  using Locals = Schedule::Locals<Guards::kAfterStretch>;

  template <int W, size_t... I>
  static std::array<Locals, W> localsOf(BowedVoice* const* voices, std::index_sequence<I...>) {
    return {Locals(*voices[I])...};
  }

  template <int W, size_t... I>
  static std::array<BowedVoice::Strand, W> strandsOf(std::array<Locals, W>& locals, std::index_sequence<I...>) {
    return {locals[I].strand()...};
  }

  // One stretch of W voices, as Schedule::process runs a stretch of each:
  // the unguarded run (here interleaved), then each voice's check, and its
  // guarded run alone where the check fails.
  template <Vibrato kVibrato, int W>
  __attribute__((noinline)) static void together(BowedVoice* const* voices, const Controls* const* controls,
                                                 float* const* outs, int start, int m) {
    float savedNeck[W][kStretch];
    float savedBridge[W][kStretch];
    for (int q = 0; q < W; ++q) {
      Schedule::copySlots(voices[q]->neckLine, savedNeck[q], m, false);
      Schedule::copySlots(voices[q]->bridgeLine, savedBridge[q], m, false);
    }
    std::array<Locals, W> locals = localsOf<W>(voices, std::make_index_sequence<W>());
    const std::array<BowedVoice::Strand, W> s = strandsOf<W>(locals, std::make_index_sequence<W>());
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
          Schedule::sweepPositionsWide(sweep[q], k[q].table, phase, k[q].increment, k[q].base, k[q].depth,
                                       k[q].share, neck.writeIndex, neck.length, m);
        } else {
          Schedule::sweepPositions(sweep[q], k[q].table, phase, k[q].increment, k[q].base, k[q].depth, k[q].share,
                                   neck.writeIndex, neck.length, m);
        }
        locals[q].phase = phase;
      }
    }
    constexpr Guards kAfter = Guards::kAfterStretch;
    // In spans where no voice's write indices, nor its bridge's read index
    // (nor its neck's, without the vibrato), reach the last slot of a line.
    int j = 0;
    while (j < m) {
      int span = m - j;
#pragma GCC unroll 4
      for (int q = 0; q < W; ++q) {
        const LinearDelay& neck = locals[q].neck;
        const LinearDelay& bridge = locals[q].bridge;
        span = std::min(span, neck.length - 1 - neck.writeIndex);
        span = std::min(span, bridge.length - 1 - bridge.writeIndex);
        span = std::min(span, bridge.length - 1 - bridge.readIndex);
        if constexpr (kVibrato == Vibrato::kStill) span = std::min(span, neck.length - 1 - neck.readIndex);
      }
      if (span > 0) {
        for (const int end = j + span; j < end; ++j) {
#pragma GCC unroll 4
          for (int q = 0; q < W; ++q) out[q][j] = BowedVoice::sample<kAfter, kVibrato, true, false>(s[q], k[q], &sweep[q], j);
        }
      } else {
#pragma GCC unroll 4
        for (int q = 0; q < W; ++q) out[q][j] = BowedVoice::sample<kAfter, kVibrato, true>(s[q], k[q], &sweep[q], j);
        ++j;
      }
    }
    for (int q = 0; q < W; ++q) {
      BowedVoice& v = *voices[q];
      Locals& l = locals[q];
      l.settle(out[q], m);
      // Schedule::run's check: whether a guard could have fired.
      if (!(isfinite(l.body.state1) && Schedule::slotsFinite(v.neckLine.buffer, v.neckLine.writeIndex, l.neck.length, m) &&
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
};
