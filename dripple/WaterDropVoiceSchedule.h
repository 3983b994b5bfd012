// How WaterDropVoice lays its samples out over a vector: a copy of the
// state in locals, the resonators side by side in double lanes, the samples
// prepared a stretch ahead of the resonators with the gliding resonators'
// coefficients computed in lanes over each stretch, and the outputs panned
// per stretch between drops, a block at a time. What each sample computes
// is WaterDropVoice::sample; nothing here changes a result. Included by
// WaterDropVoice.h, after the voice.
#pragma once

#include <float.h>
#include <math.h>
#include <stdint.h>

#include "dripple/DropResonator.h"
#include "dripple/GlideCosine.h"
#include "host/Lanes.h"
#include "host/SharedValue.h"

template <class R>
struct WaterDropVoice<R>::Schedule {
  // Samples per block: the outputs are finished and panned a block at a time.
  static constexpr int kBlock = 64;
  // A vector shorter than this runs sample by sample on the record's own
  // fields: the block's set-up (the state copied into locals and back)
  // costs more than it saves on so few samples, which for this voice is one.
  // The block gives the same samples at every size.
  static constexpr int kShortest = 2;
  // Samples prepared ahead of the resonators, and whose glides'
  // coefficients are computed together.
  static constexpr int kStretch = 16;

  // A copy of the state in locals, a block at a time; where the processor
  // has a flush-to-zero mode the loop never sees a subnormal number (the
  // mode is in force) and does not test for one.
  static void process(WaterDropVoice& voice, const Controls& c, float* left, float* right, int n) {
    R& v = voice.self();
    voice.takeClearRequest();
    if (n < kShortest) {
      for (int j = 0; j < n; ++j) {
        const float x = voice.sample(c);  // which may set the gains
        panned(x, v.leftGain, v.rightGain, left[j], right[j]);
      }
      return;
    }
    blocks(v, c, left, right, n);
  }

  // The vectors of kShortest samples or more, on their own: their frame
  // holds a block's prepared samples (several kilobytes, which the stack
  // is probed for), which the vectors of one sample do not pay.
  [[gnu::noinline]] static void blocks(R& v, const Controls& c, float* left, float* right, int n) {
    Locals<R> s(v);
    for (int j = 0; j < n; j += kBlock) {
      const int m = n - j < kBlock ? n - j : kBlock;
      float out[kBlock];
      Drops drops;
      float leftGain = s.leftGain, rightGain = s.rightGain;
      s.block(c, m, out, drops);
      // The gains change only at drops: each stretch between two drops is
      // panned with one pair of gains.
      int start = 0;
      for (int d = 0; d < drops.count; ++d) {
        pan(out, start, drops.at[d], leftGain, rightGain, left + j, right + j);
        start = drops.at[d];
        leftGain = drops.leftGain[d];
        rightGain = drops.rightGain[d];
      }
      pan(out, start, m, leftGain, rightGain, left + j, right + j);
    }
    s.keep(v);
  }

  // Samples from <= k < to of out, panned with one pair of gains.
  static void pan(const float* out, int from, int to, float leftGain, float rightGain, float* left, float* right) {
    for (int k = from; k < to; ++k) panned(out[k], leftGain, rightGain, left[k], right[k]);
  }

  // The drops of one block: the sample at which each starts and the gains it
  // sets from there on.
  struct Drops {
    int count = 0;
    int at[kBlock];
    float leftGain[kBlock], rightGain[kBlock];
  };

  // The model's state for the length of one call (a template only so that
  // it is laid out once R is complete). The resonators run side by side in
  // double lanes: 1 and 2 in one pair, 0 in the low lane of another whose
  // high lane holds zeros, so that the inputs rounded to float (1 and 2)
  // and the unrounded one (0) are each formed in one step. Each lane
  // performs the scalar operations in the scalar order, and SSE2 double
  // operations are IEEE operations, nothing fused, so each lane's results
  // are the scalar ones. Every 32-bit quantity is rounded through float
  // wherever the one-sample-at-a-time form stores it in a float.
  template <class Record>
  struct Locals {
    decltype(Record::random) random;
    float energy, energyDecay, spacing, spread, leftGain, rightGain;
    // The rate as a double (exact), and half of it.
    double halfRate, sampleRate;
    // The frequencies and the coefficients a1 (as doubles, exact), one by
    // one: a gliding resonator changes its own, and a pair would be written
    // in halves and read whole, which waits for both halves to reach the
    // cache.
    double frequency[kResonators], a1[kResonators];
    // The other quantities as pairs: [0] resonators 1, 2; [1] resonator 0,
    // zero.
    lanes::TwoDoubles amplitude[2], state1[2], state2[2], a2[2];
    float history[kResonators];
    // The entries of the block's Prepared taken so far, and each
    // resonator's latest (kept here, where they can live in registers).
    int entries, latest[kResonators];

    // Resonator k's pair and lane, and its bit in a mask of the four lanes.
    static constexpr int pairOf(int k) { return k == 0 ? 1 : 0; }
    static constexpr int laneOf(int k) { return k == 0 ? 0 : k - 1; }
    static constexpr int bitOf(int k) { return 1 << (2 * pairOf(k) + laneOf(k)); }

    using TwoDoubles = lanes::TwoDoubles;
    static TwoDoubles round32(TwoDoubles x) { return lanes::widened(lanes::narrowed(x)); }
    // Two doubles as a pair, by two loads of one double each.
    static TwoDoubles pairOf(const double* v) { return lanes::pairOf(v, v + 1); }
    // Two floats as a pair of doubles, put together in registers.
    static TwoDoubles pairOf(float low, float high) { return lanes::widened(lanes::pairOf(low, high)); }
    // Resonator k's value in a pair of pairs: read, and replaced.
    static double get(const TwoDoubles* pairs, int k) { return lanes::lane(pairs[pairOf(k)], laneOf(k)); }
    static void set(TwoDoubles* pairs, int k, double value) {
      TwoDoubles& p = pairs[pairOf(k)];
      p = laneOf(k) == 0 ? lanes::withLow(p, value) : lanes::withHigh(p, value);
    }

    // Every field is copied on its own, each load and store of the width of
    // the field (a relaxed atomic access cannot be merged with its
    // neighbour): at a vector of one sample the next call's loads follow
    // these stores at once, and a load that spans two stores waits for both
    // to reach the cache.
    explicit Locals(Record& v)
        : random(v.random),
          energy(loadShared(v.energy)),
          energyDecay(loadShared(v.energyDecay)),
          spacing(loadShared(v.spacing)),
          spread(loadShared(v.spread)),
          leftGain(loadShared(v.leftGain)),
          rightGain(loadShared(v.rightGain)),
          halfRate(0.5 * static_cast<double>(loadShared(v.sampleRate))),
          sampleRate(static_cast<double>(loadShared(v.sampleRate))) {
      for (int k = 0; k < kResonators; ++k) {
        frequency[k] = loadShared(v.frequency[k]);
        a1[k] = loadShared(v.resonators[k].a1);
        history[k] = loadShared(v.history[k]);
      }
      const DropResonator* r = v.resonators;
      amplitude[0] = pairOf(loadShared(v.amplitude[1]), loadShared(v.amplitude[2]));
      amplitude[1] = pairOf(loadShared(v.amplitude[0]), 0.0f);
      state1[0] = pairOf(loadShared(r[1].state1), loadShared(r[2].state1));
      state1[1] = pairOf(loadShared(r[0].state1), 0.0f);
      state2[0] = pairOf(loadShared(r[1].state2), loadShared(r[2].state2));
      state2[1] = pairOf(loadShared(r[0].state2), 0.0f);
      a2[0] = pairOf(loadShared(r[1].a2), loadShared(r[2].a2));
      a2[1] = pairOf(loadShared(r[0].a2), 0.0f);
    }

    // Back into the record.
    void keep(Record& v) const {
      v.random = random;
      storeShared(v.energy, energy);
      storeShared(v.leftGain, leftGain);
      storeShared(v.rightGain, rightGain);
      for (int k = 0; k < kResonators; ++k) {
        storeShared(v.amplitude[k], static_cast<float>(get(amplitude, k)));
        storeShared(v.frequency[k], static_cast<float>(frequency[k]));
        storeShared(v.resonators[k].state1, static_cast<float>(get(state1, k)));
        storeShared(v.resonators[k].state2, static_cast<float>(get(state2, k)));
        storeShared(v.resonators[k].a1, static_cast<float>(a1[k]));
        storeShared(v.history[k], history[k]);
      }
    }

    int32_t index(int32_t n) { return randomIndex(random, n); }
    double noise() { return randomNoise(random); }

    Drop startDrop(float baseFrequency) {
      energy = 1.0f;
      const Drop d = drawDrop(random, spacing, spread, baseFrequency);
      leftGain = d.leftGain;
      rightGain = d.rightGain;
      return d;
    }

    // Lanes holding floats, with each subnormal one made +0.
    static TwoDoubles zeroedIfSubnormal(TwoDoubles y) {
      const double low = lanes::lane(y, 0), high = lanes::lane(y, 1);
      if (low != 0.0 && fabs(low) < FLT_MIN) y = lanes::withLow(y, 0.0);
      if (high != 0.0 && fabs(high) < FLT_MIN) y = lanes::withHigh(y, 0.0);
      return y;
    }

    // A block's samples as prepared for the resonators: each sample's
    // inputs (1 and 2 as a pair, 0 in the low lane), and the entry of
    // `coefficient` that holds each resonator's a1 there. The first
    // kResonators entries hold the coefficients in force before the block;
    // each glide step adds one, with the frequency it is taken for, and the
    // coefficients of a stretch of steps are computed together, in lanes.
    struct Prepared {
      static constexpr int kEntries = kResonators * (kBlock + 1);
      TwoDoubles input12[kBlock], input0[kBlock];
      uint8_t entry[kBlock][kResonators];
      double frequency[kEntries];
      float coefficient[kEntries];
    };
    static_assert(Prepared::kEntries <= 256, "an entry is one byte");

    // The sample's drop, glides and excitation, everything before the
    // resonators, into sample j of p; the glides' coefficients are left
    // to coefficients().
    [[gnu::always_inline]] void prepare(const Controls& c, int j, Drops& drops, Prepared& p) {
      if (index(kDropTestRange) < c.density) {
        const Drop d = startDrop(c.baseFrequency);
        drops.at[drops.count] = j;
        drops.leftGain[drops.count] = leftGain;
        drops.rightGain[drops.count] = rightGain;
        ++drops.count;
        // Constant indices, so that the state can live in registers.
        for (int k = 0; k < kResonators; ++k) {
          if (d.resonator == k) {
            frequency[k] = d.frequency;
            set(amplitude, k, d.amplitude);
          }
        }
      }
      // Each resonator's input gain decays; while it is above the threshold
      // the resonator glides, each gliding resonator on its own.
      const TwoDoubles threshold(kGlideThreshold);
      const TwoDoubles decayed12 = decayed(amplitude[0]);
      const TwoDoubles decayed0 = decayed(amplitude[1]);
      amplitude[0] = round32(decayed12);
      amplitude[1] = round32(decayed0);
      const int gliding = lanes::maskBits(decayed12 > threshold) | lanes::maskBits(decayed0 > threshold) << 2;
      if (gliding != 0) {
        for (int k = 0; k < kResonators; ++k) {
          if (gliding & bitOf(k)) {
            p.frequency[entries] = glided(frequency[k], halfRate);
            latest[k] = entries++;
          }
        }
      }
      for (int k = 0; k < kResonators; ++k) p.entry[j][k] = static_cast<uint8_t>(latest[k]);

      energy = decayedEnergy(energyDecay, energy);
      const TwoDoubles excitation(noise() * energy);
      // 1 and 2 take the excitation rounded to float, 0 the unrounded
      // product.
      p.input12[j] = round32(excitation * amplitude[0]);
      p.input0[j] = lanes::lowProduct(amplitude[1], excitation);
    }

    // The coefficients of the glide steps from entry `from` on.
    void coefficients(Prepared& p, int from) const {
      DropResonator::coefficientsFor(p.frequency + from, entries - from, sampleRate, p.coefficient + from);
    }

    // The resonators, y = x - a1 y1 - a2 y2, and their sum. A result beyond
    // the pumped limit is held at it with the state before it, an infinite
    // or NaN one clears both, as DropResonator::tick does, since the other
    // state would otherwise stay as large and feed the same growth again.
    // The test is a branch, not a mask, so that it stays off the
    // recursion's chain from sample to sample.
    [[gnu::always_inline]] double resonate(const Prepared& p, int j) {
      const float* a = p.coefficient;
      const uint8_t* e = p.entry[j];
      const TwoDoubles a1Of12 = pairOf(a[e[1]], a[e[2]]);
      const TwoDoubles a1Of0 = lanes::pairOf(lanes::widened(a[e[0]]), 0.0);
      const TwoDoubles sum12 = DropResonator::summed(p.input12[j], a1Of12, state1[0], a2[0], state2[0]);
      const TwoDoubles sum0 = DropResonator::summed(p.input0[j], a1Of0, state1[1], a2[1], state2[1]);
      const lanes::TwoFloats rounded12 = lanes::narrowed(sum12), rounded0 = lanes::narrowed(sum0);
      TwoDoubles y12 = lanes::widened(rounded12);
      TwoDoubles y0 = lanes::widened(rounded0);
      // Where the processor has no flush-to-zero mode (host/DenormalGuard.h),
      // a subnormal result is made 0 here, as DropResonator::tick does; a
      // subnormal is within the limit, so the test below keeps it either way.
      if constexpr (!lanes::fpmode::kFlushModeExists) {
        y12 = zeroedIfSubnormal(y12);
        y0 = zeroedIfSubnormal(y0);
      }
      // The four lanes tested at once (the fourth is always 0).
      const lanes::FourFloats magnitude = lanes::magnitude(lanes::joined(rounded12, rounded0));
      const lanes::FourFloats limit(DropResonator::kPumpedLimit);
      const int kept = lanes::maskBits(magnitude <= limit) & 7;
      if (kept == 7) {
        state2[0] = state1[0];
        state2[1] = state1[1];
      } else {
        // Rare: lane by lane (resonators 1, 2, 0 in lanes 0, 1, 2), in
        // DropResonator's own arithmetic.
        alignas(16) double y[4], previous[4];
        lanes::storeTo(y, y12);
        lanes::storeTo(y + 2, y0);
        lanes::storeTo(previous, state1[0]);
        lanes::storeTo(previous + 2, state1[1]);
        for (int lane = 0; lane < 3; ++lane) {
          if (kept & (1 << lane)) continue;
          float held = static_cast<float>(y[lane]), before = static_cast<float>(previous[lane]);
          DropResonator::holdAtLimit(held, before);
          y[lane] = held;
          previous[lane] = before;
        }
        y12 = lanes::loadedPair(y);
        y0 = lanes::loadedPair(y + 2);
        state2[0] = lanes::loadedPair(previous);
        state2[1] = lanes::loadedPair(previous + 2);
      }
      state1[0] = y12;
      state1[1] = y0;
      return (lanes::lane(y0, 0) + lanes::lane(y12, 0)) + lanes::lane(y12, 1);
    }

    // m samples (1 <= m <= kBlock): out[j] before the panning (a zero, a
    // subnormal or a non-finite value is made 0 there), and the block's
    // drops. The samples are prepared a stretch of kStretch ahead of the
    // resonators: while the resonators take one stretch, the next is
    // prepared (the preparation touches no state of theirs, so the order
    // changes no value), and then its glides' coefficients are computed in
    // lanes. The resonators' chain from sample to sample then waits on
    // nothing but itself. The output is restrict, so that its stores do not
    // force the state back to memory. Inlined into blocks(), so that a
    // vector of few samples pays no call with its saves and restores.
    [[gnu::always_inline]] void block(const Controls& c, int m, float* __restrict out, Drops& drops) {
      Prepared p;
      entries = kResonators;
      for (int k = 0; k < kResonators; ++k) {
        p.coefficient[k] = static_cast<float>(a1[k]);
        latest[k] = k;
      }
      // The two-sample difference out = 4 s[n-2] - 4 s[n], the older term as
      // stored (rounded to float).
      float h0 = history[0], h1 = history[1], h2 = history[2];
      const auto resonateAt = [&](int j) {
        const double w = kOutputScale * resonate(p, j);
        out[j] = static_cast<float>(static_cast<double>(h1) - w);
        h2 = h1;
        h1 = h0;
        h0 = static_cast<float>(w);
      };
      int prepared = m < kStretch ? m : kStretch;
      for (int j = 0; j < prepared; ++j) prepare(c, j, drops, p);
      int computed = kResonators;
      if (entries > computed) coefficients(p, computed);
      for (int start = 0; start < m; start += kStretch) {
        const int end = start + kStretch < m ? start + kStretch : m;
        const int next = end + kStretch < m ? end + kStretch : m;
        computed = entries;
        int j = start;
        for (int k = end; k < next; ++j, ++k) {
          prepare(c, k, drops, p);
          resonateAt(j);
        }
        for (; j < end; ++j) resonateAt(j);
        if (entries > computed) coefficients(p, computed);
      }
      for (int k = 0; k < kResonators; ++k) a1[k] = p.coefficient[latest[k]];
      history[0] = h0;
      history[1] = h1;
      history[2] = h2;
    }
  };
};

template <class R>
inline void WaterDropVoice<R>::process(const Controls& c, float* left, float* right, int n) {
  Schedule::process(*this, c, left, right, n);
}
