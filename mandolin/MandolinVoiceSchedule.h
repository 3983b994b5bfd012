// How MandolinVoice lays its samples out over a vector: the excitation a
// block at a time (a finished table as one settled value, the comb four
// samples at a time), then both string loops side by side in double lanes,
// in runs between the lines' wraps, on copies of the elements in locals.
// What each sample computes is MandolinVoice::sample; nothing here changes
// a result. Included by MandolinVoice.h, after the voice.
#pragma once

#include <math.h>
#include <stdint.h>

#include <bit>

#include "host/Lanes.h"

template <class R>
struct MandolinVoice<R>::Schedule {
  // Samples per block of the excitation pass.
  static constexpr int kBlock = 64;
  // A vector shorter than this runs sample by sample on the elements
  // themselves: the block passes' set-up (copies of the player, the comb
  // and the strings in locals, and back) costs more than they save on so
  // few samples. The block passes give the same samples at every size.
  static constexpr int kShortest = 3;

  // Whether both loss filters weigh the previous input by 1, as init sets
  // them: then the string loops' block pass takes their short form
  // (OneZeroFilter::filteredWithUnitZero).
  static bool filtersTakeTheMean(const R& v) { return v.filter1.hasUnitZero() && v.filter2.hasUnitZero(); }

  // A failed allocation: the lines and players without storage stay silent
  // sample by sample, the others go on; so do loss filters whose zero
  // coefficient is not the 1 the string loops' block pass leaves out, and
  // short vectors. Otherwise the excitation (player and comb) for a block
  // of samples first, then both string loops over the block, sharing one
  // pair of double lanes.
  // Whether a vector of n samples takes the block passes, with `player`.
  static bool takesBlocks(const R& v, const HeaderSnd& player, int n) {
    return n >= kShortest && v.string1.buffer != nullptr && v.string2.buffer != nullptr && v.comb.buffer != nullptr &&
           player.samples != nullptr && filtersTakeTheMean(v);
  }

  static void process(MandolinVoice& voice, const Controls& c, float* out, int n) {
    R& v = voice.self();
    HeaderSnd& player = v.players[loadShared(v.mic)];
    if (!takesBlocks(v, player, n)) {
      for (int j = 0; j < n; ++j) out[j] = voice.sample(player, c.amplitude);
      return;
    }
    ExcitationLocals excitation(v, player, c.amplitude);
    for (int j = 0; j < n; j += kBlock) {
      const int m = n - j < kBlock ? n - j : kBlock;
      lanes::TwoDoubles y[kBlock];
      excitation.block(y, m);
      StringLocals strings(v);
      strings.block(y, out + j, m);
      strings.keep(v);
    }
    excitation.keep(v, player);
  }

  // The excitation, y = e - comb(e) with e = amplitude * player, on local
  // copies of the player's and the comb's state for the length of a call, a
  // block of samples per block().
  struct ExcitationLocals {
    HeaderSnd player;
    LinearDelay line;
    float amplitude;

    // From the voice and the player it plays (the one `mic` chose when the
    // call began).
    ExcitationLocals(const R& v, const HeaderSnd& p, float a) : player(p), line(v.comb), amplitude(a) {}

    // Back only what the samples change.
    void keep(R& v, HeaderSnd& p) const {
      v.comb.keepPosition(line);
      p = player;
    }

    float played() {
      player.tick();
      return excited(amplitude, player.lastOutput);
    }

    float comb(float x) { return combed(x, line.tickStored(x)); }

    // A block of the one value x (a finished table): when every slot the
    // block reads (r .. r + m) holds x, each sample gives the same y. With
    // the read index at least m slots ahead of the write index, going round
    // (always, for a comb delay up to length - m), a slot read in the block
    // is either not written in it or written, with x, before it is read.
    // Then writes the block (the comb's m writes and y) and returns true;
    // where that does not hold or a slot holds another value, returns false
    // having changed nothing.
    bool writeIfSettled(float x, lanes::TwoDoubles* y, int m) {
      float* const buffer = line.buffer;
      const int32_t length = line.length;
      int32_t& w = line.writeIndex;
      int32_t& r = line.readIndex;
      int32_t ahead = r - w;
      if (ahead < 0) ahead += length;
      if (w < 0 || w >= length || r < 0 || r >= length || ahead < m || length < m + 1) return false;
      const int32_t bits = std::bit_cast<int32_t>(x);
      // Slots r .. r + m (m + 1 of them), which may wrap.
      int32_t first = r;
      int count = m + 1;
      const int32_t* slots = reinterpret_cast<const int32_t*>(buffer);
      const lanes::FourInts bitsEach = lanes::fourOf(bits);
      lanes::FourInts differ = lanes::fourOf(0);
      while (count > 0) {
        int span = length - first < count ? length - first : count;
        count -= span;
        int k = 0;
        for (; k + 4 <= span; k += 4) {
          differ = differ | (lanes::loadedFour(slots + first + k) ^ bitsEach);
        }
        for (; k < span; ++k) {
          if (slots[first + k] != bits) return false;
        }
        first = 0;
      }
      if (!lanes::allZero(differ)) return false;
      // The m writes of x from w on, as the span up to the end and the rest
      // from slot 0 (m < length, so w + m wraps at most once).
      const int toEnd = length - w < m ? length - w : m;
      for (int k = 0; k < toEnd; ++k) buffer[w + k] = x;
      for (int k = 0; k < m - toEnd; ++k) buffer[k] = x;
      w += m;
      if (w >= length) w -= length;
      r += m;
      if (r >= length) r -= length;
      line.lastOutput = LinearDelay::interpolated(x, x, line.oneMinusFraction, line.fraction);
      const lanes::TwoDoubles out(static_cast<double>(combed(x, line.lastOutput)));
      // Unrolled: a store per sample and not a count and a branch too.
#pragma GCC unroll 8
      for (int k = 0; k < m; ++k) y[k] = out;
      return true;
    }

    // Whether the comb's next four samples may run side by side: neither
    // index wraps within them (the reads take slots r .. r + 4), and the
    // reads do not reach the four slots w .. w + 3 they write.
    static bool fourAtOnce(int32_t w, int32_t r, int32_t length) {
      const int32_t distance = r - w;
      return w <= length - 4 && r <= length - 5 && (distance < 0 || distance > 3);
    }

    // m <= kBlock samples into y. Once the one-shot table has finished, the
    // player's value stands still, so the block is that value throughout.
    // The comb then takes four samples at a time wherever neither index
    // wraps within them and the reads do not reach the slots the same four
    // write (a delay of at least four samples): four writes, then the reads,
    // lane by lane the same operations as one sample at a time.
    __attribute__((always_inline)) void block(lanes::TwoDoubles* y, int m) {
      float* const buffer = line.buffer;
      const int32_t length = line.length;
      int32_t& w = line.writeIndex;
      int32_t& r = line.readIndex;
      float x[kBlock];
      int j = 0;
      for (; j < m && player.finished != 1; ++j) x[j] = played();
      if (j == 0 && writeIfSettled(played(), y, m)) return;
      if (j < m) {
        const float still = played();
        for (; j < m; ++j) x[j] = still;
      }
      using lanes::TwoFloats;
      const TwoFloats older = lanes::pairOf(line.oneMinusFraction, line.oneMinusFraction);
      const TwoFloats newer = lanes::pairOf(line.fraction, line.fraction);
      j = 0;
      while (j < m) {
        if (m - j >= 4 && fourAtOnce(w, r, length)) {
          const lanes::FourFloats in = lanes::loadedFour(x + j);
          lanes::storeTo(buffer + w, in);
          const lanes::FourFloats early = lanes::loadedFour(buffer + r);
          const lanes::FourFloats late = lanes::loadedFour(buffer + r + 1);
          // Lanes 0, 1 and 2, 3 of each quantity, two at a time.
          const TwoFloats out0 = LinearDelay::interpolated(lanes::lowHalf(early), lanes::lowHalf(late), older, newer);
          const TwoFloats out1 = LinearDelay::interpolated(lanes::highHalf(early), lanes::highHalf(late), older, newer);
          const lanes::TwoDoubles y01 = lanes::widened(combed(lanes::lowHalf(in), out0));
          const lanes::TwoDoubles y23 = lanes::widened(combed(lanes::highHalf(in), out1));
          y[j] = lanes::lows(y01, y01);
          y[j + 1] = lanes::highs(y01, y01);
          y[j + 2] = lanes::lows(y23, y23);
          y[j + 3] = lanes::highs(y23, y23);
          line.lastOutput = lanes::lane(out1, 1);
          w += 4;
          r += 4;
          if (w == length) w = 0;
          j += 4;
        } else {
          y[j] = lanes::TwoDoubles(static_cast<double>(comb(x[j])));
          ++j;
        }
      }
    }
  };

  // The string loops' state for one block, string 1 in the low lane of
  // each pair and string 2 in the high one: the lines' buffers, lengths and
  // indices, their allpass and loss filter memories, and what the loop
  // factor and the filters' gains are. A DlineA with storage keeps both its
  // indices within the buffer (init, tick and setDelay all wrap them, for
  // any delay, NaN and infinities included), as block() does.
  struct StringLocals {
    double* b1;
    double* b2;
    int32_t n1, n2;
    int32_t w1, w2, r1, r2;
    lanes::TwoDoubles coefficient, last, previousTap, previousScaled;
    lanes::TwoFloats filtered;
    lanes::TwoDoubles settledFactor;
    int32_t countdown;
    lanes::TwoFloats gains;

    StringLocals() = default;
    explicit StringLocals(const R& v)
        : b1(v.string1.buffer),
          b2(v.string2.buffer),
          n1(v.string1.length),
          n2(v.string2.length),
          w1(v.string1.writeIndex),
          w2(v.string2.writeIndex),
          r1(v.string1.readIndex),
          r2(v.string2.readIndex),
          coefficient(lanes::pairOf(v.string1.coefficient, v.string2.coefficient)),
          last(lanes::pairOf(v.string1.lastOutput, v.string2.lastOutput)),
          previousTap(lanes::pairOf(v.string1.previousTap, v.string2.previousTap)),
          previousScaled(lanes::pairOf(static_cast<double>(v.filter1.previousScaledInput),
                                       static_cast<double>(v.filter2.previousScaledInput))),
          filtered(lanes::pairOf(v.filter1.lastOutput, v.filter2.lastOutput)),
          settledFactor(static_cast<double>(v.loopGain)),
          countdown(v.pluckCountdown),
          gains(lanes::pairOf(v.filter1.inputGain, v.filter2.inputGain)) {}

    // Back only what the samples change: the indices, the countdown and the
    // memories, each string's from its lane.
    void keep(R& v) const {
      v.pluckCountdown = countdown;
      v.string1.writeIndex = w1, v.string2.writeIndex = w2, v.string1.readIndex = r1, v.string2.readIndex = r2;
      v.string1.lastOutput = lanes::lane(last, 0);
      v.string2.lastOutput = lanes::lane(last, 1);
      v.string1.previousTap = lanes::lane(previousTap, 0);
      v.string2.previousTap = lanes::lane(previousTap, 1);
      const lanes::TwoFloats prev = lanes::narrowed(previousScaled);
      v.filter1.previousScaledInput = lanes::lane(prev, 0);
      v.filter2.previousScaledInput = lanes::lane(prev, 1);
      v.filter1.lastOutput = lanes::lane(filtered, 0);
      v.filter2.lastOutput = lanes::lane(filtered, 1);
    }

    // The string loops over a block of m samples of excitation y, in runs
    // over which neither line's index wraps and the loop factor (0.7 for
    // the period after a pluck, the loop gain after it) stays the same. The
    // outlet sums go in pairs once the block is done.
    void block(const lanes::TwoDoubles* y, float* out, int m) {
      double lasts[2 * kBlock];
      int j = 0;
      while (j < m) {
        const int run = longestRun(m - j);
        const Run r = startRun(run);
        for (int k = 0; k < run; ++k) step(r, y[j + k], k, lasts + 2 * (j + k));
        endRun(run);
        j += run;
      }
      outlet(lasts, out, m);
    }

    // The longest run from here, at most `left` samples: up to the first
    // wrap of an index, and within the countdown's period or after it.
    int longestRun(int left) const {
      int run = left;
      if (n1 - w1 < run) run = n1 - w1;
      if (n2 - w2 < run) run = n2 - w2;
      if (n1 - r1 < run) run = n1 - r1;
      if (n2 - r2 < run) run = n2 - r2;
      if (countdown >= 0 && static_cast<int64_t>(countdown) + 1 < run) run = countdown + 1;
      return run;
    }

    // Where a run's writes and reads start in each line, and its loop
    // factor. A local of the caller's, not members: the stores of the
    // strings' outputs may alias anything the voice holds, so pointers kept
    // there would be read again after each.
    struct Run {
      double* p1;
      double* p2;
      const double* q1;
      const double* q2;
      lanes::TwoDoubles factor;
    };

    // A run of `run` samples (at most longestRun's) begins, with the
    // countdown taken down by the run.
    Run startRun(int run) {
      Run r{b1 + w1, b2 + w2, b1 + r1, b2 + r2, settledFactor};
      if (countdown >= 0) {
        countdown -= run;
        r.factor = lanes::TwoDoubles(kPluckFeedback);
      }
      return r;
    }

    // The k-th sample of a run, both strings: MandolinVoice::loop for each,
    // the loop input, the loss filter (the mean of this and the previous
    // input), and the lines' tick: write, read the tap, first-order
    // allpass. The outputs go to lastOut[0], lastOut[1].
    __attribute__((always_inline)) void step(const Run& r, const lanes::TwoDoubles& y, int k, double* lastOut) {
      const lanes::TwoFloats input = loopInput(last, r.factor, y);
      filtered = OneZeroFilter::filteredWithUnitZero(input, gains, previousScaled);
      const lanes::TwoDoubles lineInput = lanes::widened(filtered);
      lanes::storeLow(r.p1 + k, lineInput);
      lanes::storeHigh(r.p2 + k, lineInput);
      const lanes::TwoDoubles tap = lanes::pairOf(r.q1 + k, r.q2 + k);
      DlineA::allpassed(tap, coefficient, last, previousTap);
      lanes::storeTo(lastOut, last);
    }

    void endRun(int run) {
      w1 += run, w2 += run, r1 += run, r2 += run;
      if (w1 == n1) w1 = 0;
      if (w2 == n2) w2 = 0;
      if (r1 == n1) r1 = 0;
      if (r2 == n2) r2 = 0;
    }

    // The outlet of m samples from both strings' outputs (string 1's,
    // string 2's, for each sample), two samples side by side.
    static void outlet(const double* lasts, float* out, int m) {
      using lanes::TwoDoubles;
      int k = 0;
      for (; k + 2 <= m; k += 2) {
        const TwoDoubles l0 = lanes::loadedPair(lasts + 2 * k);
        const TwoDoubles l1 = lanes::loadedPair(lasts + 2 * k + 2);
        lanes::storeTo(out + k, mixed(lanes::lows(l0, l1), lanes::highs(l0, l1)));
      }
      if (k < m) {
        const TwoDoubles l = lanes::loadedPair(lasts + 2 * k);
        out[k] = lanes::lane(mixed(l, lanes::highs(l, l)), 0);
      }
    }
  };
};

template <class R>
inline void MandolinVoice<R>::process(const Controls& c, float* out, int n) {
  Schedule::process(*this, c, out, n);
}
