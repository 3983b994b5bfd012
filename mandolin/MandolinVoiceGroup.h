// MandolinVoiceGroup: several mandolin~ voices computed together, their
// string loops side by side. Each voice's excitation runs a block at a time
// as it does alone (MandolinVoiceSchedule.h); then the string loops of the
// whole group take the block sample by sample, each voice's two strings in
// its own pair of double lanes, one voice after the other within each
// sample. A voice alone waits at every sample on its own recursion (the
// allpass's multiply, subtract and add); the voices of a group are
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
      for (; q + 4 <= g; q += 4) strings<4>(grouped + q, y + q, groupedOut + q, j, m);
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
      lanes::TwoDoubles factor[W];
#pragma GCC unroll 4
      for (int q = 0; q < W; ++q) factor[q] = s[q].startRun(run);
      for (int t = 0; t < run; ++t) {
#pragma GCC unroll 4
        for (int q = 0; q < W; ++q) s[q].step(y[q][k + t], factor[q], t, lasts[q] + 2 * (k + t));
      }
#pragma GCC unroll 4
      for (int q = 0; q < W; ++q) s[q].endRun(run);
      k += run;
    }
    for (int q = 0; q < W; ++q) {
      StringLocals::outlet(lasts[q], out[q] + j, m);
      s[q].keep(*voices[q]);
    }
  }
};
