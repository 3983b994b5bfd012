// The water-drop model: random drops retune and excite three two-pole
// resonators whose frequencies glide upward while each drop rings; the
// summed signal s passes a two-sample difference, out[n] = 4 s[n-2] - 4 s[n].
//
// WaterDropVoice<R> holds no data of its own: it is the model's operations
// over a record R that holds the model's fields (in the object, the instance
// record, where dropDensity and baseFrequency are also inlets 0 and 1's
// stored values). It reaches each field by name, so their order in R is R's
// own choice. R provides
//   DropResonator resonators[3];
//   float energy, amplitude[3], energyDecay, frequency[3];
//   int32_t dropDensity;  float baseFrequency, spacing, spread;
//   float history[3], leftGain, rightGain, sampleRate;
//   random: a source whose next() gives uniform integers on 0 ... 32767;
//   uint32_t clearRequests, clearsDone: the handler's count of clear() calls
//   and the audio thread's count of those it has seen.
// dropDensity, baseFrequency, the resonator states and history are shared
// with the message handlers and accessed through loadShared/storeShared,
// once per vector: the sample loop runs on local copies.
//
// All arithmetic runs in double precision; each store into a field rounds to
// 32 bits, and the order of the random draws is part of the sound.
#pragma once

#include <emmintrin.h>
#include <math.h>
#include <stdint.h>

#include <atomic>
#include <bit>

#include "dripple/DropResonator.h"
#include "host/DenormalGuard.h"
#include "host/SharedValue.h"

template <class R>
struct WaterDropVoice {
  static constexpr int kResonators = 3;
  static constexpr int kRandomBits = 15;
  static constexpr int32_t kNoiseCentre = 16384;
  static constexpr double kNoiseStep = 6.103516e-05;
  // Drop test: a drop starts when randomIndex(kDropTestRange) < dropDensity.
  static constexpr int32_t kDropTestRange = 32767;
  static constexpr double kPanStep = 3.0519e-05;
  static constexpr float kEnergyDecay = 0.95f;
  static constexpr int32_t kDefaultDensity = 4;
  static constexpr float kDefaultSpacing = 0.25f;
  static constexpr float kDefaultSpread = 0.25f;
  // Per-tick decay of a resonator's input gain, and the gain above which the
  // resonator is still ringing and its frequency glides up by kGlideStep.
  static constexpr double kAmplitudeDecay = 0.9985;
  static constexpr double kGlideThreshold = 0.001;
  static constexpr double kGlideStep = 1.0001;
  static constexpr double kOutputScale = 4.0;
  // Tuning of the resonators at creation: 2 pi x 600, 1200 and 1800 Hz.
  static constexpr double kInitialAngle[kResonators] = {3769.9111842, 7539.8223684, 11309.7335526};
  static constexpr float kInitialFrequency[kResonators] = {600.0f, 1200.0f, 1800.0f};

  // With sampleRate already set.
  void init() {
    R& v = self();
    storeShared(v.dropDensity, kDefaultDensity);
    v.energyDecay = kEnergyDecay;
    v.spacing = kDefaultSpacing;
    v.spread = kDefaultSpread;
    for (int k = 0; k < kResonators; ++k) {
      v.resonators[k].init(kInitialAngle[k] / v.sampleRate);
      v.frequency[k] = kInitialFrequency[k];
    }
  }

  // Zeroes the resonator states and the output history at once; the burst,
  // amplitudes, tuning and gains carry on. A host may call this while
  // another thread is inside tick(), which would write back states it read
  // before the zeroing; the request count makes the next tick zero them
  // again, so no mix of old and cleared states survives.
  void clear() {
    R& v = self();
    zeroStates();
    std::atomic_ref<uint32_t>(v.clearRequests).fetch_add(1, std::memory_order_relaxed);
  }

  // Uniform on 0 ... n - 1 for 1 <= n <= 32767.
  template <class Random>
  static int32_t randomIndex(Random& random, int32_t n) {
    return (n * random.next()) >> kRandomBits;
  }
  int32_t randomIndex(int32_t n) { return randomIndex(self().random, n); }

  // Uniform on -1.00000006 ... 0.99993903.
  template <class Random>
  static double randomNoise(Random& random) {
    return static_cast<double>(random.next() - kNoiseCentre) * kNoiseStep;
  }
  double randomNoise() { return randomNoise(self().random); }

  // A drop's draws, in their order: the pan, the resonator it strikes, and
  // that resonator's new frequency and input gain.
  struct Drop {
    float leftGain, rightGain;
    int32_t resonator;
    float frequency, amplitude;
  };

  template <class Random>
  static Drop drawDrop(Random& random, float spacing, float spread, float baseFrequency) {
    const double pan = random.next() * kPanStep;
    const int32_t k = randomIndex(random, kResonators);
    const double deviation = randomNoise(random) * spread;
    double multiplier;
    if (k == 0) {
      multiplier = deviation + (1.0 - spacing);
    } else if (k == 1) {
      multiplier = deviation + 1.0;
    } else {
      multiplier = 2.0 * deviation + 2.0 * spacing + 1.0;
    }
    const float f = static_cast<float>(baseFrequency * multiplier);
    const float a = static_cast<float>(fabs(randomNoise(random)));
    return {static_cast<float>(pan), static_cast<float>(1.0 - pan), k, f, a};
  }

  // What the sample loop takes from the shared fields, once per vector.
  struct Controls {
    int32_t density;
    float baseFrequency;
  };

  Controls controls() const {
    const R& v = static_cast<const R&>(*this);
    return {loadShared(v.dropDensity), loadShared(v.baseFrequency)};
  }

  // One vector: left[j] = s leftGain, right[j] = s rightGain, with the gains
  // of the latest drop; a product that is not finite leaves as 0. Runs on
  // local copies of the state, and must run with flush-to-zero and
  // denormals-are-zero in force (as the PerformRoutine does): the loop then
  // never sees a subnormal number and does not test for one.
  void process(const Controls& c, float* left, float* right, int n) {
    R& v = self();
    takeClearRequest();
    if (n < kShortVector) {
      for (int j = 0; j < n; ++j) {
        const float x = normalOrZero(tickOnRecord(c));
        left[j] = finiteOrZero(x * v.leftGain);
        right[j] = finiteOrZero(x * v.rightGain);
      }
      return;
    }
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
    s.store(v);
  }

  // One output sample (before the panning); a drop also sets leftGain and
  // rightGain. The sample-at-a-time form of process().
  float tick() {
    DenormalGuard guard;
    takeClearRequest();
    return normalOrZero(tickOnRecord(controls()));
  }

 private:
  R& self() { return static_cast<R&>(*this); }

  // left[k] = out[k] leftGain, right[k] = out[k] rightGain for from <= k <
  // to, an out[k] that is not a normal number taken as 0; a product that is
  // not finite leaves as 0 (leftGain may be 1.0000161: a sample near the
  // float limit must not leave as infinity).
  static void pan(const float* out, int from, int to, float leftGain, float rightGain, float* left, float* right) {
    for (int k = from; k < to; ++k) {
      const float x = normalOrZero(out[k]);
      const float l = x * leftGain;
      const float r = x * rightGain;
      left[k] = finiteOrZero(l);
      right[k] = finiteOrZero(r);
    }
  }

  // x if finite, else 0; x if normal, else 0. On the bits, without a branch:
  // whether an output sample is zero or not follows no pattern a branch
  // predictor could learn.
  static float finiteOrZero(float x) {
    const uint32_t b = std::bit_cast<uint32_t>(x);
    const uint32_t keep = (b & kExponentBits) != kExponentBits ? ~0u : 0u;
    return std::bit_cast<float>(b & keep);
  }
  static float normalOrZero(float x) {
    const uint32_t b = std::bit_cast<uint32_t>(x);
    const uint32_t e = b & kExponentBits;
    const uint32_t keep = (e != 0 && e != kExponentBits) ? ~0u : 0u;
    return std::bit_cast<float>(b & keep);
  }
  static constexpr uint32_t kExponentBits = 0x7f800000u;

  // A bang's zeroing, taken once per call: a host may call clear() while
  // another thread is inside process(), which then writes back states it
  // read before the zeroing; the request count makes the next call zero
  // them again.
  void takeClearRequest() {
    R& v = self();
    const uint32_t requests = loadShared(v.clearRequests);
    if (requests != v.clearsDone) {
      v.clearsDone = requests;
      zeroStates();
    }
  }

  // Samples per block: the outputs are finished and panned a block at a time.
  static constexpr int kBlock = 64;
  // A vector of one sample goes on the record's own fields. The block gives
  // the same samples at every size; at one sample per call, copying the
  // state into its locals and back is all it would add.
  static constexpr int kShortVector = 2;

  // One sample (before the panning and its test for a normal number) on the
  // record's fields, the arithmetic the block reproduces lane by lane; a
  // drop also sets leftGain and rightGain.
  float tickOnRecord(const Controls& c) {
    R& v = self();
    if (randomIndex(kDropTestRange) < c.density) startDrop(c.baseFrequency);
    const double halfRate = 0.5 * static_cast<double>(v.sampleRate);
    for (int k = 0; k < kResonators; ++k) {
      const double amplitude = static_cast<double>(v.amplitude[k]) * kAmplitudeDecay;
      v.amplitude[k] = static_cast<float>(amplitude);
      if (amplitude > kGlideThreshold) v.resonators[k].a1 = glide(v.frequency[k], halfRate, v.sampleRate);
    }
    v.energy = static_cast<float>(static_cast<double>(v.energyDecay) * v.energy);
    const double excitation = randomNoise() * v.energy;
    const float x1 = static_cast<float>(excitation * v.amplitude[1]);
    const float x2 = static_cast<float>(excitation * v.amplitude[2]);
    const double x0 = excitation * v.amplitude[0];
    const float y0 = tickShared(v.resonators[0], x0);
    const float y1 = tickShared(v.resonators[1], x1);
    const float y2 = tickShared(v.resonators[2], x2);
    const double w = kOutputScale * ((static_cast<double>(y0) + y1) + y2);
    const float before = loadShared(v.history[1]);
    storeShared(v.history[2], before);
    storeShared(v.history[1], loadShared(v.history[0]));
    storeShared(v.history[0], static_cast<float>(w));
    return static_cast<float>(before - w);
  }

  // A resonator of the record ticked on a copy, its states loaded and stored
  // back as shared fields (the bang handler may zero them meanwhile).
  static float tickShared(DropResonator& shared, double input) {
    DropResonator r{loadShared(shared.state1), loadShared(shared.state2), shared.a1, shared.a2};
    const float y = r.tick(input);
    storeShared(shared.state2, r.state2);
    storeShared(shared.state1, r.state1);
    return y;
  }

  // One step of a gliding resonator: its frequency rises by kGlideStep (the
  // stored frequency rounded to 32 bits, a float or a double holding one),
  // and stops rising at half the sample rate: a resonator kept ringing (a
  // fractional density re-arms amplitude[0] every vector) would otherwise
  // glide without end, and its jumping coefficient pumps the output up to
  // the float limit. Gives the coefficient a1 of the unrounded frequency.
  template <class Stored, class Rate>
  __attribute__((always_inline)) static float glide(Stored& frequency, double halfRate, Rate sampleRate) {
    double f = frequency;
    if (fabs(f) < halfRate) {
      f *= kGlideStep;
      frequency = static_cast<float>(f);
    }
    return DropResonator::coefficientFor(f, sampleRate);
  }

  void startDrop(float baseFrequency) {
    R& v = self();
    v.energy = 1.0f;
    const Drop d = drawDrop(v.random, v.spacing, v.spread, baseFrequency);
    v.leftGain = d.leftGain;
    v.rightGain = d.rightGain;
    v.frequency[d.resonator] = d.frequency;
    v.amplitude[d.resonator] = d.amplitude;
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
    __m128d amplitude[2], state1[2], state2[2], a2[2];
    float history[kResonators];

    // Resonator k's pair and lane, and its bit in a mask of the four lanes.
    static constexpr int pairOf(int k) { return k == 0 ? 1 : 0; }
    static constexpr int laneOf(int k) { return k == 0 ? 0 : k - 1; }
    static constexpr int bitOf(int k) { return 1 << (2 * pairOf(k) + laneOf(k)); }

    static __m128d round32(__m128d x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); }
    // Two doubles as a pair, by two loads of one double each.
    static __m128d pairOf(const double* v) { return _mm_loadh_pd(_mm_load_sd(v), v + 1); }
    // Two floats as a pair of doubles, put together in registers.
    static __m128d pairOf(float low, float high) {
      return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_set_ss(low), _mm_set_ss(high)));
    }
    // Resonator k's value in a pair of pairs: read, and replaced.
    static double get(const __m128d* pairs, int k) {
      const __m128d p = pairs[pairOf(k)];
      return _mm_cvtsd_f64(laneOf(k) == 0 ? p : _mm_unpackhi_pd(p, p));
    }
    static void set(__m128d* pairs, int k, double value) {
      __m128d& p = pairs[pairOf(k)];
      p = laneOf(k) == 0 ? _mm_move_sd(p, _mm_set_sd(value)) : _mm_unpacklo_pd(p, _mm_set_sd(value));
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

    void store(Record& v) const {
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

    // What a sample takes into the resonators: the inputs and the
    // coefficients a1 of resonators 1, 2 as a pair, and of resonator 0 in
    // the low lane.
    struct Prepared {
      __m128d input12, input0, a1Of12, a1Of0;
    };

    // The sample's drop, glides and excitation, everything before the
    // resonators; j is the sample's place in the block.
    [[gnu::always_inline]] Prepared prepare(const Controls& c, int j, Drops& drops) {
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
      // the resonator glides (glide), each gliding resonator on its own.
      const __m128d decay = _mm_set1_pd(kAmplitudeDecay);
      const __m128d threshold = _mm_set1_pd(kGlideThreshold);
      const __m128d decayed12 = _mm_mul_pd(amplitude[0], decay);
      const __m128d decayed0 = _mm_mul_pd(amplitude[1], decay);
      amplitude[0] = round32(decayed12);
      amplitude[1] = round32(decayed0);
      const int gliding =
          _mm_movemask_pd(_mm_cmpgt_pd(decayed12, threshold)) | _mm_movemask_pd(_mm_cmpgt_pd(decayed0, threshold)) << 2;
      if (gliding != 0) {
        for (int k = 0; k < kResonators; ++k) {
          if (gliding & bitOf(k)) a1[k] = glide(frequency[k], halfRate, sampleRate);
        }
      }

      energy = static_cast<float>(static_cast<double>(energyDecay) * energy);
      const __m128d excitation = _mm_set1_pd(noise() * energy);
      // 1 and 2 take the excitation rounded to float, 0 the unrounded
      // product.
      return {round32(_mm_mul_pd(excitation, amplitude[0])), _mm_mul_sd(amplitude[1], excitation), pairOf(a1 + 1),
              _mm_set_sd(a1[0])};
    }

    // The resonators, y = x - a1 y1 - a2 y2, and their sum. An infinite or
    // NaN result, or one beyond the pumped limit, clears both states of its
    // resonator, as DropResonator::tick does, since the other state would
    // otherwise stay as large and feed the same overflow again. The test is
    // a branch, not a mask, so that it stays off the recursion's chain from
    // sample to sample.
    [[gnu::always_inline]] double resonate(const Prepared& p) {
      using lanes::TwoDoubles;
      const __m128d sum12 = DropResonator::summed(TwoDoubles(p.input12), TwoDoubles(p.a1Of12), TwoDoubles(state1[0]),
                                                  TwoDoubles(a2[0]), TwoDoubles(state2[0]))
                                .v;
      const __m128d sum0 = DropResonator::summed(TwoDoubles(p.input0), TwoDoubles(p.a1Of0), TwoDoubles(state1[1]),
                                                 TwoDoubles(a2[1]), TwoDoubles(state2[1]))
                               .v;
      const __m128 rounded12 = _mm_cvtpd_ps(sum12), rounded0 = _mm_cvtpd_ps(sum0);
      __m128d y12 = _mm_cvtps_pd(rounded12);
      __m128d y0 = _mm_cvtps_pd(rounded0);
      // The four lanes tested at once (the fourth is always 0).
      const __m128 magnitude =
          _mm_and_ps(_mm_movelh_ps(rounded12, rounded0), _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
      const __m128 limit = _mm_set1_ps(DropResonator::kPumpedLimit);
      const int kept = _mm_movemask_ps(_mm_cmple_ps(magnitude, limit)) & 7;
      if (kept == 7) {
        state2[0] = state1[0];
        state2[1] = state1[1];
      } else {
        const __m128d keep12 = _mm_castsi128_pd(_mm_set_epi64x(kept & 2 ? -1 : 0, kept & 1 ? -1 : 0));
        const __m128d keep0 = _mm_castsi128_pd(_mm_set_epi64x(0, kept & 4 ? -1 : 0));
        y12 = _mm_and_pd(y12, keep12);
        y0 = _mm_and_pd(y0, keep0);
        state2[0] = _mm_and_pd(state1[0], keep12);
        state2[1] = _mm_and_pd(state1[1], keep0);
      }
      state1[0] = y12;
      state1[1] = y0;
      return (_mm_cvtsd_f64(y0) + _mm_cvtsd_f64(y12)) + _mm_cvtsd_f64(_mm_unpackhi_pd(y12, y12));
    }

    // m samples (1 <= m <= kBlock): out[j] before the panning (a zero, a
    // subnormal or a non-finite value is made 0 there), and the block's
    // drops. The output is restrict, so that its stores do not force
    // the state back to memory. Inlined into process(), so that a vector of
    // one sample pays no call with its saves and restores.
    [[gnu::always_inline]] void block(const Controls& c, int m, float* __restrict out, Drops& drops) {
      // The two-sample difference out = 4 s[n-2] - 4 s[n], the older term as
      // stored (rounded to float).
      float h0 = history[0], h1 = history[1], h2 = history[2];
      // Each sample is prepared while the resonators take the one before:
      // the resonators' chain from sample to sample then waits on nothing
      // but itself (the preparation touches no state of theirs, so the
      // order changes no value).
      Prepared p = prepare(c, 0, drops);
      for (int j = 0;;) {
        const double w = kOutputScale * resonate(p);
        out[j] = static_cast<float>(static_cast<double>(h1) - w);
        h2 = h1;
        h1 = h0;
        h0 = static_cast<float>(w);
        if (++j == m) break;
        p = prepare(c, j, drops);
      }
      history[0] = h0;
      history[1] = h1;
      history[2] = h2;
    }
  };

  void zeroStates() {
    R& v = self();
    for (int k = 0; k < kResonators; ++k) v.resonators[k].clear();
    for (float& h : v.history) storeShared(h, 0.0f);
  }
};
