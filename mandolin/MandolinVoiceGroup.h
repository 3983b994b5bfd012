// MandolinVoiceGroup: several mandolin~ voices computed together, their
// string loops side by side. Each voice's excitation runs a block at a time
// as it does alone (MandolinVoiceSchedule.h); then the string loops of the
// whole group take the block sample by sample, each voice's two strings in
// its own pair of double lanes, one voice after the other within each
// sample (or four voices one voice per lane of the wide lanes: `form`). A
// voice alone waits at every sample on its own recursion (the allpass's
// multiply, subtract and add); the voices of a group are
// independent recursions, so the processor overlaps them, and the group
// costs less than its voices one after the other.
//
// Each voice performs exactly the operations it performs alone, in the
// same order: its samples and its state afterwards are the ones its own
// process() gives, bit for bit, whatever the grouping, the count and where
// the calls are cut (a run is cut at the first wrap or countdown end of any
// voice in the group, which cuts no voice's arithmetic: a voice's runs give
// the same samples wherever they are cut). A voice whose vector does not
// take the block passes (a short vector, a line without storage, loss
// filters of another zero) runs alone first.
#pragma once

#include <optional>

#include "mandolin/MandolinVoice.h"

template <class R>
struct MandolinVoiceGroup {
  using Voice = MandolinVoice<R>;
  using Schedule = typename Voice::Schedule;
  using Controls = typename Voice::Controls;
  using ExcitationLocals = typename Schedule::ExcitationLocals;
  using StringLocals = typename Schedule::StringLocals;
  static constexpr int kBlock = Schedule::kBlock;
  // Voices whose string loops run together; a larger count runs as groups
  // of this many (the locals take about 2 KiB of stack a voice).
  static constexpr int kLargest = 8;
  // How four voices' string loops run; every form gives the same samples.
  //  - kPairs: each voice in its own pair of double lanes, one voice after
  //    the other within each sample;
  //  - kPairsInManyRegisters: the same operations compiled for AVX-512VL
  //    (lanes::manyRegistersAvailable), whose 32 vector registers hold more
  //    of the four voices' state than SSE2's 16 (the rest goes to the stack
  //    and back every sample): about 10 % less time a voice-sample than
  //    kPairs on the development machine (mandolin_bench's voicesGrouped);
  //  - kInLanes: one voice per lane of the wide lanes (AVX2; only where
  //    lanes::wideLanesAvailable()). It measured no faster than the pairs,
  //    since each voice's line slots are still written and read one at a
  //    time, out of and into the lanes.
  // The fastest the processor runs is the one chosen; tests run them all.
  enum class Form { kPairs, kPairsInManyRegisters, kInLanes };
  static Form fastestForm() { return lanes::manyRegistersAvailable() ? Form::kPairsInManyRegisters : Form::kPairs; }
  static inline Form form = fastestForm();

  // n samples of `count` voices: out[i] and the state of *voices[i] as
  // voices[i]->process(controls[i], out[i], n) leaves them.
  static void process(R* const* voices, const Controls* controls, float* const* out, int count, int n) {
    for (int first = 0; first < count; first += kLargest) {
      const int size = count - first < kLargest ? count - first : kLargest;
      group(voices + first, controls + first, out + first, size, n);
    }
  }

 private:
  static void group(R* const* voices, const Controls* controls, float* const* out, int count, int n) {
    R* grouped[kLargest];
    float* groupedOut[kLargest];
    HeaderSnd* players[kLargest];
    std::optional<ExcitationLocals> excitation[kLargest];
    int g = 0;
    for (int i = 0; i < count; ++i) {
      R& v = *voices[i];
      HeaderSnd& player = v.players[loadShared(v.mic)];
      if (!Schedule::takesBlocks(v, player, n)) {
        v.process(controls[i], out[i], n);
        continue;
      }
      grouped[g] = &v;
      groupedOut[g] = out[i];
      players[g] = &player;
      excitation[g].emplace(v, player, controls[i].amplitude);
      ++g;
    }
    if (g == 0) return;
    lanes::TwoDoubles y[kLargest][kBlock];
    for (int j = 0; j < n; j += kBlock) {
      const int m = n - j < kBlock ? n - j : kBlock;
      for (int q = 0; q < g; ++q) excitation[q]->block(y[q], m);
      // The string loops four voices at a time (their state then stays in
      // registers), the rest three, two or one.
      int q = 0;
      for (; q + 4 <= g; q += 4) {
        switch (form) {
          case Form::kPairs: strings<4>(grouped + q, y + q, groupedOut + q, j, m); break;
          case Form::kPairsInManyRegisters: stringsInManyRegisters(grouped + q, y + q, groupedOut + q, j, m); break;
          case Form::kInLanes: stringsInLanes(grouped + q, y + q, groupedOut + q, j, m); break;
        }
      }
      if (g - q == 3) strings<3>(grouped + q, y + q, groupedOut + q, j, m);
      if (g - q == 2) strings<2>(grouped + q, y + q, groupedOut + q, j, m);
      if (g - q == 1) strings<1>(grouped + q, y + q, groupedOut + q, j, m);
    }
    for (int q = 0; q < g; ++q) excitation[q]->keep(*grouped[q], *players[q]);
  }

  // The string loops of W voices over a block of m samples from sample j,
  // one sample of every voice after the other, in runs that end at the
  // first wrap or countdown end of any of them.
  template <int W>
  __attribute__((always_inline)) static void strings(R* const* voices, const lanes::TwoDoubles (*y)[kBlock],
                                                     float* const* out, int j, int m) {
    StringLocals s[W];
    double lasts[W][2 * kBlock];
#pragma GCC unroll 4
    for (int q = 0; q < W; ++q) s[q] = StringLocals(*voices[q]);
    int k = 0;
    while (k < m) {
      int run = m - k;
#pragma GCC unroll 4
      for (int q = 0; q < W; ++q) {
        const int longest = s[q].longestRun(m - k);
        if (longest < run) run = longest;
      }
      typename StringLocals::Run runs[W];
#pragma GCC unroll 4
      for (int q = 0; q < W; ++q) runs[q] = s[q].startRun(run);
      for (int t = 0; t < run; ++t) {
#pragma GCC unroll 4
        for (int q = 0; q < W; ++q) s[q].step(runs[q], y[q][k + t], t, lasts[q] + 2 * (k + t));
      }
#pragma GCC unroll 4
      for (int q = 0; q < W; ++q) s[q].endRun(run);
      k += run;
    }
    // Unrolled as the loops above: with every s[q] named by a constant
    // index the compiler keeps each voice's state in registers through the
    // sample loop; one s[q] by a variable index keeps the whole array on the
    // stack, stored and loaded every sample.
#pragma GCC unroll 4
    for (int q = 0; q < W; ++q) {
      StringLocals::outlet(lasts[q], out[q] + j, m);
      s[q].keep(*voices[q]);
    }
  }

  // strings<4> compiled for AVX-512VL: the same operations on the same
  // 128-bit lanes, with twice the vector registers.
  LANES_MANY_REGISTERS_FUNCTION __attribute__((noinline, flatten)) static void stringsInManyRegisters(
      R* const* voices, const lanes::TwoDoubles (*y)[kBlock], float* const* out, int j, int m) {
    strings<4>(voices, y, out, j, m);
  }

  // The string loops of four voices over a block, one voice per lane of
  // the wide lanes: string 1 of the four in one set of lanes, string 2 in
  // another, each lane the operations of its voice's own pair (the loop
  // input, the loss filter, the line's write and read, the allpass, the
  // outlet's sum), so the samples are the pairs' samples. The lines stay
  // each voice's own: their slots are written and read one voice at a time.
  LANES_WIDE_FUNCTION __attribute__((noinline, flatten)) static void stringsInLanes(
      R* const* voices, const lanes::TwoDoubles (*y)[kBlock], float* const* out, int j, int m) {
    using lanes::FourDoubles;
    using lanes::FourFloats;
    StringLocals s[4];
    for (int q = 0; q < 4; ++q) s[q] = StringLocals(*voices[q]);
    // Each quantity of string `lane` (0 or 1) of the four voices as lanes.
    const auto doubles = [&](lanes::TwoDoubles StringLocals::*field, int lane) {
      double v[4];
      for (int q = 0; q < 4; ++q) v[q] = lanes::lane(s[q].*field, lane);
      return lanes::loadedFour(v);
    };
    const auto floats = [&](lanes::TwoFloats StringLocals::*field, int lane) {
      return lanes::fourOf(lanes::lane(s[0].*field, lane), lanes::lane(s[1].*field, lane),
                           lanes::lane(s[2].*field, lane), lanes::lane(s[3].*field, lane));
    };
    const FourDoubles coefficient1 = doubles(&StringLocals::coefficient, 0);
    const FourDoubles coefficient2 = doubles(&StringLocals::coefficient, 1);
    FourDoubles last1 = doubles(&StringLocals::last, 0), last2 = doubles(&StringLocals::last, 1);
    FourDoubles tap1 = doubles(&StringLocals::previousTap, 0), tap2 = doubles(&StringLocals::previousTap, 1);
    FourDoubles scaled1 = doubles(&StringLocals::previousScaled, 0);
    FourDoubles scaled2 = doubles(&StringLocals::previousScaled, 1);
    FourFloats filtered1 = floats(&StringLocals::filtered, 0), filtered2 = floats(&StringLocals::filtered, 1);
    const FourFloats gains1 = floats(&StringLocals::gains, 0), gains2 = floats(&StringLocals::gains, 1);
    // The excitation of the four voices, a sample's four side by side.
    alignas(32) double excitation[kBlock][4];
    for (int q = 0; q < 4; ++q) {
      for (int t = 0; t < m; ++t) excitation[t][q] = lanes::lane(y[q][t], 0);
    }
    alignas(32) double lasts[kBlock][8];
    int k = 0;
    while (k < m) {
      int run = m - k;
      for (int q = 0; q < 4; ++q) {
        const int longest = s[q].longestRun(m - k);
        if (longest < run) run = longest;
      }
      typename StringLocals::Run runs[4];
      double factors[4];
      for (int q = 0; q < 4; ++q) {
        runs[q] = s[q].startRun(run);
        factors[q] = lanes::lane(runs[q].factor, 0);
      }
      const FourDoubles factor = lanes::loadedFour(factors);
      double* const p1[4] = {runs[0].p1, runs[1].p1, runs[2].p1, runs[3].p1};
      double* const p2[4] = {runs[0].p2, runs[1].p2, runs[2].p2, runs[3].p2};
      const double* const q1[4] = {runs[0].q1, runs[1].q1, runs[2].q1, runs[3].q1};
      const double* const q2[4] = {runs[0].q2, runs[1].q2, runs[2].q2, runs[3].q2};
      for (int t = 0; t < run; ++t) {
        const FourDoubles e = lanes::loadedFour(excitation[k + t]);
        filtered1 = OneZeroFilter::filteredWithUnitZero(Voice::loopInput(last1, factor, e), gains1, scaled1);
        filtered2 = OneZeroFilter::filteredWithUnitZero(Voice::loopInput(last2, factor, e), gains2, scaled2);
        lanes::storeEach(p1[0] + t, p1[1] + t, p1[2] + t, p1[3] + t, lanes::widened(filtered1));
        lanes::storeEach(p2[0] + t, p2[1] + t, p2[2] + t, p2[3] + t, lanes::widened(filtered2));
        const FourDoubles read1 = lanes::fourOf(q1[0][t], q1[1][t], q1[2][t], q1[3][t]);
        const FourDoubles read2 = lanes::fourOf(q2[0][t], q2[1][t], q2[2][t], q2[3][t]);
        DlineA::allpassed(read1, coefficient1, last1, tap1);
        DlineA::allpassed(read2, coefficient2, last2, tap2);
        lanes::storeTo(lasts[k + t], last1);
        lanes::storeTo(lasts[k + t] + 4, last2);
      }
      for (int q = 0; q < 4; ++q) s[q].endRun(run);
      k += run;
    }
    // The outlets, a sample of the four voices at a time.
    for (int t = 0; t < m; ++t) {
      alignas(16) float sum[4];
      lanes::storeTo(sum, Voice::mixed(lanes::loadedFour(lasts[t]), lanes::loadedFour(lasts[t] + 4)));
      for (int q = 0; q < 4; ++q) out[q][j + t] = sum[q];
    }
    // Each voice's lanes back into its pairs.
    alignas(32) double l1[4], l2[4], t1[4], t2[4], c1[4], c2[4];
    alignas(16) float f1[4], f2[4];
    lanes::storeTo(l1, last1), lanes::storeTo(l2, last2), lanes::storeTo(t1, tap1), lanes::storeTo(t2, tap2);
    lanes::storeTo(c1, scaled1), lanes::storeTo(c2, scaled2);
    lanes::storeTo(f1, filtered1), lanes::storeTo(f2, filtered2);
    for (int q = 0; q < 4; ++q) {
      s[q].last = lanes::pairOf(l1[q], l2[q]);
      s[q].previousTap = lanes::pairOf(t1[q], t2[q]);
      s[q].previousScaled = lanes::pairOf(c1[q], c2[q]);
      s[q].filtered = lanes::pairOf(f1[q], f2[q]);
      s[q].keep(*voices[q]);
    }
  }
};
