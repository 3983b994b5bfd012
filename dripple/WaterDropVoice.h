// The water-drop model: random drops retune and excite three two-pole
// resonators whose frequencies glide upward while each drop rings; the
// summed signal s passes a two-sample difference, out[n] = 4 s[n-2] - 4 s[n].
//
// WaterDropVoice<R> holds no data of its own: it is the model's operations
// over a record R that holds the model's fields (in the object, the instance
// record, whose field order interleaves the model with the inlet controls).
// R provides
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
  int32_t randomIndex(int32_t n) { return (n * self().random.next()) >> kRandomBits; }

  // Uniform on -1.00000006 ... 0.99993903.
  double randomNoise() { return static_cast<double>(self().random.next() - kNoiseCentre) * kNoiseStep; }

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
    Locals<R> s(v);
    for (int j = 0; j < n; j += kBlock) {
      const int m = n - j < kBlock ? n - j : kBlock;
      float out[kBlock], leftGains[kBlock], rightGains[kBlock];
      s.block(c, m, out, leftGains, rightGains);
      for (int k = 0; k < m; ++k) {
        const float l = out[k] * leftGains[k];
        const float r = out[k] * rightGains[k];
        // leftGain may be 1.0000161: a sample near the float limit must not
        // leave as infinity.
        left[j + k] = finiteOrZero(l);
        right[j + k] = finiteOrZero(r);
      }
    }
    s.store(v);
  }

  // One output sample (before the panning); a drop also sets leftGain and
  // rightGain. The sample-at-a-time form of process().
  float tick() {
    DenormalGuard guard;
    R& v = self();
    takeClearRequest();
    Locals<R> s(v);
    float out, leftGain, rightGain;
    s.block(controls(), 1, &out, &leftGain, &rightGain);
    s.store(v);
    return out;
  }

 private:
  R& self() { return static_cast<R&>(*this); }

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

  // Samples per block: the panned outputs are formed a block at a time.
  static constexpr int kBlock = 64;

  // The model's state for the length of one call (a template only so that
  // it is laid out once R is complete). The resonators run side by side in
  // double lanes, 0 and 1 in one pair, 2 in the low lane of another whose
  // high lane holds zeros: each lane performs the scalar operations in the
  // scalar order, and SSE2 double operations are IEEE operations, nothing
  // fused, so each lane's results are the scalar ones. Every 32-bit
  // quantity is rounded through float wherever the one-sample-at-a-time
  // form stores it in a float. (The glides' coefficients two at a time in
  // lanes measured no faster than one by one, so they go one by one.)
  template <class Record>
  struct Locals {
    decltype(Record::random) random;
    float energy, energyDecay, spacing, spread, leftGain, rightGain;
    double halfRate;
    float sampleRate;
    float amplitude[kResonators], frequency[kResonators], a1[kResonators];
    // Resonator states as pairs: [0] resonators 0, 1; [1] resonator 2, zero.
    __m128d state1[2], state2[2], a2[2];
    float history[kResonators];

    static __m128d round32(__m128d x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); }
    // The first two of three doubles as a pair, by two loads of one double
    // each (each value was just stored on its own; one wide load across two
    // such stores waits for both to reach the cache).
    static __m128d pairOf(const double* v) { return _mm_loadh_pd(_mm_load_sd(v), v + 1); }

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
          sampleRate(loadShared(v.sampleRate)) {
      for (int k = 0; k < kResonators; ++k) {
        amplitude[k] = loadShared(v.amplitude[k]);
        frequency[k] = loadShared(v.frequency[k]);
        a1[k] = loadShared(v.resonators[k].a1);
        history[k] = loadShared(v.history[k]);
      }
      const DropResonator* r = v.resonators;
      state1[0] = pairOf(loadShared(r[0].state1), loadShared(r[1].state1));
      state1[1] = pairOf(loadShared(r[2].state1), 0.0f);
      state2[0] = pairOf(loadShared(r[0].state2), loadShared(r[1].state2));
      state2[1] = pairOf(loadShared(r[2].state2), 0.0f);
      a2[0] = pairOf(loadShared(r[0].a2), loadShared(r[1].a2));
      a2[1] = pairOf(loadShared(r[2].a2), 0.0f);
    }

    // Two floats as a pair of doubles, put together in registers.
    static __m128d pairOf(float low, float high) {
      return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_set_ss(low), _mm_set_ss(high)));
    }

    void store(Record& v) const {
      v.random = random;
      storeShared(v.energy, energy);
      storeShared(v.leftGain, leftGain);
      storeShared(v.rightGain, rightGain);
      double s1[4], s2[4];
      _mm_storeu_pd(s1, state1[0]);
      _mm_storeu_pd(s1 + 2, state1[1]);
      _mm_storeu_pd(s2, state2[0]);
      _mm_storeu_pd(s2 + 2, state2[1]);
      for (int k = 0; k < kResonators; ++k) {
        storeShared(v.amplitude[k], amplitude[k]);
        storeShared(v.frequency[k], frequency[k]);
        storeShared(v.resonators[k].state1, static_cast<float>(s1[k]));
        storeShared(v.resonators[k].state2, static_cast<float>(s2[k]));
        storeShared(v.resonators[k].a1, a1[k]);
        storeShared(v.history[k], history[k]);
      }
    }

    int32_t index(int32_t n) { return (n * random.next()) >> kRandomBits; }
    double noise() { return static_cast<double>(random.next() - kNoiseCentre) * kNoiseStep; }

    // A drop at one sample of the block: its resonator and new values.
    struct Drop {
      int32_t resonator;  // -1: none
      float frequency, amplitude;
    };

    Drop startDrop(float baseFrequency) {
      energy = 1.0f;
      const double pan = random.next() * kPanStep;
      leftGain = static_cast<float>(pan);
      rightGain = static_cast<float>(1.0 - pan);
      const int32_t k = index(kResonators);
      const double deviation = noise() * spread;
      double multiplier;
      if (k == 0) {
        multiplier = deviation + (1.0 - spacing);
      } else if (k == 1) {
        multiplier = deviation + 1.0;
      } else {
        multiplier = 2.0 * deviation + 2.0 * spacing + 1.0;
      }
      const float f = static_cast<float>(baseFrequency * multiplier);
      const float a = static_cast<float>(fabs(noise()));
      return {k, f, a};
    }

    // m samples: out[j] before the panning, and the gains of the latest drop
    // at each sample. The outputs are restrict, so that their stores do not
    // force the state back to memory. Inlined into process(), so that a
    // vector of one sample pays no call with its saves and restores.
    [[gnu::always_inline]] void block(const Controls& c, int m, float* __restrict out, float* __restrict leftGains,
                                      float* __restrict rightGains) {
      // The 32-bit fields as doubles (exact), rounded through float where
      // the fields are stored.
      double amp[kResonators], freq[kResonators], coefficient[kResonators];
      for (int k = 0; k < kResonators; ++k) {
        amp[k] = amplitude[k];
        freq[k] = frequency[k];
        coefficient[k] = a1[k];
      }
      for (int j = 0; j < m; ++j) {
        if (index(kDropTestRange) < c.density) {
          // Constant indices, so that the arrays can live in registers.
          const Drop d = startDrop(c.baseFrequency);
          for (int k = 0; k < kResonators; ++k) {
            if (d.resonator == k) {
              freq[k] = d.frequency;
              amp[k] = d.amplitude;
            }
          }
        }
        // A gliding frequency stops rising at half the sample rate: a
        // resonator kept ringing (a fractional density re-arms amplitude[0]
        // every vector) would otherwise glide without end, and its jumping
        // coefficient pumps the output up to the float limit. The
        // coefficient is that of the unrounded frequency, computed for each
        // gliding resonator on its own.
        for (int k = 0; k < kResonators; ++k) {
          const double a = amp[k] * kAmplitudeDecay;
          amp[k] = static_cast<float>(a);
          if (a > kGlideThreshold) {
            double f = freq[k];
            if (fabs(f) < halfRate) {
              f *= kGlideStep;
              freq[k] = static_cast<float>(f);
            }
            coefficient[k] = DropResonator::coefficientFor(f, sampleRate);
          }
        }

        energy = static_cast<float>(static_cast<double>(energyDecay) * energy);
        const double excitation = noise() * energy;
        leftGains[j] = leftGain;
        rightGains[j] = rightGain;

        // The resonators, y = x - a1 y1 - a2 y2: 1 and 2 take the excitation
        // rounded to float, 0 the unrounded product.
        const __m128d e = _mm_set1_pd(excitation);
        const __m128d x01 = _mm_mul_pd(e, pairOf(amp));
        const __m128d in01 = _mm_move_sd(round32(x01), x01);
        const __m128d in2 = _mm_cvtps_pd(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_mul_sd(e, _mm_set_sd(amp[2]))));
        const __m128d y01 = resonate(0, in01, pairOf(coefficient));
        const __m128d y2 = resonate(1, in2, _mm_set_sd(coefficient[2]));
        const double sum = (_mm_cvtsd_f64(y01) + _mm_cvtsd_f64(_mm_unpackhi_pd(y01, y01))) + _mm_cvtsd_f64(y2);
        const double w = kOutputScale * sum;
        const float before = history[1];
        history[2] = before;
        history[1] = history[0];
        history[0] = static_cast<float>(w);
        out[j] = static_cast<float>(before - w);
      }
      // Apart from the loop, whose state it does not touch, so that the
      // compiler takes the block four samples at a time.
      for (int j = 0; j < m; ++j) out[j] = normalOrZero(out[j]);
      for (int k = 0; k < kResonators; ++k) {
        amplitude[k] = static_cast<float>(amp[k]);
        frequency[k] = static_cast<float>(freq[k]);
        a1[k] = static_cast<float>(coefficient[k]);
      }
    }

    // y = x - a1 y1 - a2 y2 in each lane of a pair, as DropResonator::tick:
    // an infinite or NaN result, or one beyond the pumped limit, clears both
    // states of its resonator, since the other state would otherwise stay as
    // large and feed the same overflow again. The test is a branch, not a
    // mask, so that it stays off the recursion's chain from sample to sample.
    __m128d resonate(int k, __m128d input, __m128d coefficient) {
      const __m128 rounded =
          _mm_cvtpd_ps(_mm_sub_pd(_mm_sub_pd(input, _mm_mul_pd(coefficient, state1[k])), _mm_mul_pd(a2[k], state2[k])));
      const __m128 magnitude = _mm_and_ps(rounded, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
      const __m128 limit = _mm_set1_ps(DropResonator::kPumpedLimit);
      const int keptLanes = _mm_movemask_ps(_mm_cmple_ps(magnitude, limit)) & 3;
      __m128d y = _mm_cvtps_pd(rounded);
      if (keptLanes == 3) {
        state2[k] = state1[k];
      } else {
        const __m128d kept = _mm_castsi128_pd(_mm_set_epi64x(keptLanes & 2 ? -1 : 0, keptLanes & 1 ? -1 : 0));
        y = _mm_and_pd(y, kept);
        state2[k] = _mm_and_pd(state1[k], kept);
      }
      state1[k] = y;
      return y;
    }
  };

  void zeroStates() {
    R& v = self();
    for (int k = 0; k < kResonators; ++k) v.resonators[k].clear();
    for (float& h : v.history) storeShared(h, 0.0f);
  }
};
