// BowedVoice: a bowed string made of two delay lines meeting at the bow.
// The wave leaving the bridge line is lowpassed and inverted, the wave leaving
// the neck line returns unchanged; the bow adds u = d * curve(d) to both,
// where d is the bow's velocity less the string's. The bridge line's output,
// through the body resonator, is the voice's output.
#pragma once

#include <math.h>

#include <algorithm>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define BOWED_AVX2 1
#endif

#include "bowed/BowCurve.h"
#include "bowed/OnePoleFilter.h"
#include "bowed/TwoPoleResonator.h"
#include "bowed/VibratoOscillator.h"
#include "elements/LinearDelay.h"

struct BowedVoice {
#if defined(BOWED_AVX2)
  // Whether the vibrato's sweep runs with AVX2 (where the processor has
  // it); either way the samples are the same. Tests turn it off to check the
  // other form on the same machine.
  static inline bool sweepWithAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif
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

  // One vector of output, on local copies of the elements. A vibrato depth
  // of 0, negative or NaN leaves the oscillator and the neck delay where
  // they are; the test is the same for the whole vector.
  //
  // The guards against non-finite values (see runGuarded) fire only on
  // extreme input. Each stretch of up to kStretch samples therefore runs
  // first without them; only if what it wrote is not all finite (a guard
  // could have fired) is the stretch run again with the guards, from the
  // state before it: the locals are not written back and the line slots it
  // wrote are restored. Either way the samples are those of the guarded loop.
  void process(const Controls& c, float* out, int n) {
    // A short vector costs less guarded than saved and checked.
    if (n < kShortest || neckLine.buffer == nullptr || bridgeLine.buffer == nullptr) {
      runGuarded(c, out, n);
      return;
    }
    for (int start = 0; start < n; start += kStretch) {
      const int m = n - start < kStretch ? n - start : kStretch;
      float savedNeck[kStretch];
      float savedBridge[kStretch];
      copySlots(neckLine, savedNeck, m, false);
      copySlots(bridgeLine, savedBridge, m, false);
      if (!runUnguarded(c, out + start, m)) {
        copySlots(neckLine, savedNeck, m, true);
        copySlots(bridgeLine, savedBridge, m, true);
        runGuarded(c, out + start, m);
      }
    }
  }

  // One output sample: process() for a single sample.
  float tick(float bowVelocity, float vibratoDepth) {
    float y;
    process(Controls{bowVelocity, vibratoDepth}, &y, 1);
    return y;
  }

 private:
  static constexpr int kStretch = 64;  // fewer than either line's slots
  static constexpr int kShortest = 8;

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
    float tail = 0.0f;
#if defined(__SSE2__)
    __m128 sum = _mm_setzero_ps();
    for (; k + 4 <= n; k += 4) {
      const __m128 v = _mm_loadu_ps(x + k);
      sum = _mm_add_ps(sum, _mm_sub_ps(v, v));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sum);
    tail = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#endif
    for (; k < n; ++k) tail += x[k] - x[k];
    return tail == 0.0f;
  }

  // allFinite for the n slots of a line from index `from` on, wrapping.
  static bool slotsFinite(const float* buffer, int32_t from, int32_t length, int n) {
    const int first = length - from < n ? length - from : n;
    return allFinite(buffer + from, first) && allFinite(buffer, n - first);
  }

  static void keepMoving(LinearDelay& line, const LinearDelay& local) {
    line.writeIndex = local.writeIndex;
    line.readIndex = local.readIndex;
    line.lastOutput = local.lastOutput;
  }

  void runGuarded(const Controls& c, float* out, int n) {
    if (n == 1) {
      if (plain()) {
        c.vibratoDepth > 0.0f ? run<true, true, false, true, true>(c, out, n)
                              : run<false, true, false, true, true>(c, out, n);
      } else {
        c.vibratoDepth > 0.0f ? run<true, true, false, false, true>(c, out, n)
                              : run<false, true, false, false, true>(c, out, n);
      }
      return;
    }
    if (plain()) {
      c.vibratoDepth > 0.0f ? run<true, true, false, true>(c, out, n) : run<false, true, false, true>(c, out, n);
    } else {
      c.vibratoDepth > 0.0f ? run<true, true, false, false>(c, out, n) : run<false, true, false, false>(c, out, n);
    }
  }

  // The curve's offset 0 and the body's zeros at DC and Nyquist with a
  // positive a1 (always so at rates above 2 kHz): then the loop takes the
  // shorter forms of both, which give the same results.
  bool plain() const { return bowCurve.offset == 0.0f && bodyFilter.takesDifference(); }

  // The vibrato sweeps the neck delay over the values of
  // v * base * depth + neckShare for v within [-1, 1], the table's range;
  // the expression is monotonic in v, so its two ends bound it. Within the
  // line's delays, setDelayWithin gives what setDelay gives.
  bool runUnguarded(const Controls& c, float* out, int n) {
    return plain() ? runUnguarded<true>(c, out, n) : runUnguarded<false>(c, out, n);
  }

  template <bool kPlain>
  bool runUnguarded(const Controls& c, float* out, int n) {
    if (!(c.vibratoDepth > 0.0f)) return run<false, false, false, kPlain>(c, out, n);
    const double base = baseDelay;
    const double depth = c.vibratoDepth;
    const double share = (1.0 - bowPosition) * base;
    const float low = static_cast<float>(-1.0 * base * depth + share);
    const float high = static_cast<float>(1.0 * base * depth + share);
    const float longest = static_cast<float>(neckLine.length - 1.0);
    const bool within = low >= 0.0f && high >= 0.0f && low <= longest && high <= longest;
    return within ? run<true, false, true, kPlain>(c, out, n) : run<true, false, false, kPlain>(c, out, n);
  }

  template <bool kInPlace, class T>
  using Local = std::conditional_t<kInPlace, T&, T>;

  // kGuarded: the loop with its guards against non-finite values, and lines
  // that may lack storage. Otherwise the caller has checked the storage, and
  // the return value says whether the stretch may stand (see process).
  // kPlain: see plain(). kInPlace (guarded only): on the elements
  // themselves rather than on local copies, which at a vector of one sample
  // costs less than copying them in and out.
  template <bool kVibrato, bool kGuarded, bool kWithin, bool kPlain, bool kInPlace = false>
  bool run(const Controls& c, float* out, int n) {
    static_assert(kGuarded || !kInPlace);
    Local<kInPlace, LinearDelay> neck = neckLine;
    Local<kInPlace, LinearDelay> bridge = bridgeLine;
    Local<kInPlace, OnePoleFilter> loop = loopFilter;
    Local<kInPlace, TwoPoleResonator> body = bodyFilter;
    Local<kInPlace, BowCurve> curve = bowCurve;
    Local<kInPlace, float> phase = vibrato.phase;
    const float increment = vibrato.increment;
    const float* table = vibrato.table;
    const double base = baseDelay;
    const double neckShareOfBase = (1.0 - bowPosition) * base;
    const float bowVelocity = c.bowVelocity;
    const double depth = c.vibratoDepth;
    double loopOutput = loop.previousOutput;  // for tickHeld
    double bodyState1 = body.state1;          // for tickDifferenceHeld
    double bodyState2 = body.state2;
    // With the sweep within the line, the neck's read positions of the
    // whole stretch depend on the vibrato alone: a pass ahead of the sample
    // loop works them out, and sample j reads with entry j (entry 0 is the
    // line's position now, entry j + 1 the one sample j sets).
    constexpr bool kSwept = kVibrato && !kGuarded && kWithin;
    Sweep sweep;
    if constexpr (kSwept) {
      sweep.index[0] = neck.readIndex;
      sweep.fraction[0] = neck.fraction;
      sweep.rest[0] = neck.oneMinusFraction;
#if defined(BOWED_AVX2)
      if (sweepWithAvx2) {
        sweepPositionsAvx2(sweep, table, phase, increment, base, depth, neckShareOfBase, neck.writeIndex, neck.length,
                           n);
      } else
#endif
      {
        sweepPositions(sweep, table, phase, increment, base, depth, neckShareOfBase, neck.writeIndex, neck.length, n);
      }
    }
    // One sample; kWraps false where the caller has checked that no index
    // of the two lines wraps in it (the neck's read index, which the vibrato
    // sets anywhere, excepted).
    const auto sample = [&]<bool kWraps>(int j, std::bool_constant<kWraps>) __attribute__((always_inline)) {
      double b;
      if constexpr (kGuarded) {
        b = -loop.tick(bridge.lastOutput);
      } else {
        // The same, with the filter's output held as a double between samples.
        b = -loop.tickHeld(bridge.lastOutput, loopOutput);
      }
      const float nk = neck.lastOutput;
      const float d = static_cast<float>(bowVelocity - (static_cast<double>(nk) + b));
      double u = static_cast<double>(d) * (kPlain ? curve.tickWithoutOffset(d) : curve.tick(d));
      float y;
      if constexpr (kGuarded) {
        // A bow velocity or slope that is not a finite number adds nothing,
        // and nothing non-finite is stored in the string or its filters, so
        // the string can be bowed again once the inputs are sane.
        if (!isfinite(u)) u = 0.0;
        neck.tick(finiteOrZero(static_cast<float>(b + u)));
        bridge.tick(finiteOrZero(static_cast<float>(nk + u)));
      } else {
        // A non-finite u, b or nk makes one of the two line inputs
        // non-finite; so does anything the loop filter's guard would reset.
        const float toNeck = static_cast<float>(b + u);
        const float toBridge = static_cast<float>(nk + u);
        if constexpr (kSwept) {
          neck.readIndex = sweep.index[j];
          neck.fraction = sweep.fraction[j];
          neck.oneMinusFraction = sweep.rest[j];
        }
        neck.template tickStored<kWraps, kWraps || kVibrato>(toNeck);
        bridge.template tickStored<kWraps>(toBridge);
      }
      if constexpr (kVibrato && !kSwept) {
        const float v = VibratoOscillator::step(table, phase, increment);
        const float delay = static_cast<float>(static_cast<double>(v) * base * depth + neckShareOfBase);
        if constexpr (kWithin) {
          neck.setDelayWithin(delay);
        } else {
          neck.setDelay(delay);
        }
      }
      if constexpr (kGuarded || !kPlain) {
        y = kPlain ? body.tickDifference(bridge.lastOutput) : body.tick(bridge.lastOutput);
      } else {
        y = body.tickDifferenceHeld(bridge.lastOutput, bodyState1, bodyState2);
      }
      if constexpr (kGuarded) {
        if (!isfinite(loop.previousOutput)) loop.previousOutput = loop.lastOutput = 0.0f;
        if (!isfinite(body.state1)) body.clear();
        // A huge but finite bow velocity drives the string to near the float
        // limit, where the body filter's sum can overflow: that sample is
        // silence rather than an infinity at the outlet.
        out[j] = finiteOrZero(y);
      } else {
        out[j] = y;
      }
    };
    if constexpr (kGuarded) {
      for (int j = 0; j < n; ++j) sample(j, std::true_type{});
    } else {
      // In spans where no write index, nor the bridge's read index (nor the
      // neck's, without the vibrato), reaches the last slot of its line.
      int j = 0;
      while (j < n) {
        int span = n - j;
        span = std::min(span, neck.length - 1 - neck.writeIndex);
        span = std::min(span, bridge.length - 1 - bridge.writeIndex);
        span = std::min(span, bridge.length - 1 - bridge.readIndex);
        if constexpr (!kVibrato) span = std::min(span, neck.length - 1 - neck.readIndex);
        if (span > 0) {
          for (const int end = j + span; j < end; ++j) sample(j, std::false_type{});
        } else {
          sample(j++, std::true_type{});
        }
      }
    }
    if constexpr (!kGuarded) {
      loop.previousOutput = loop.lastOutput = static_cast<float>(loopOutput);
      if constexpr (kPlain) {
        body.state1 = static_cast<float>(bodyState1);
        body.state2 = static_cast<float>(bodyState2);
        body.lastOutput = n > 0 ? out[n - 1] : body.lastOutput;
      }
      // Whether a guard could have fired: each makes a line input or an
      // output sample not finite, but the body filter's state at the end
      // (a state that turns non-finite earlier makes the next output so).
      if (!(isfinite(body.state1) && slotsFinite(neckLine.buffer, neckLine.writeIndex, neck.length, n) &&
            slotsFinite(bridgeLine.buffer, bridgeLine.writeIndex, bridge.length, n) && allFinite(out, n))) {
        return false;
      }
    }
    if constexpr (kSwept) {
      neck.readIndex = sweep.index[n];
      neck.fraction = sweep.fraction[n];
      neck.oneMinusFraction = sweep.rest[n];
    }
    if constexpr (kInPlace) return true;
    // Back only what the loop changes: at a vector of one sample, storing
    // the unchanged fields too is a fair share of the call.
    keepMoving(neckLine, neck);
    if constexpr (kVibrato) {
      neckLine.fraction = neck.fraction;
      neckLine.oneMinusFraction = neck.oneMinusFraction;
    }
    keepMoving(bridgeLine, bridge);
    loopFilter.previousOutput = loop.previousOutput;
    loopFilter.lastOutput = loop.lastOutput;
    bodyFilter.state1 = body.state1;
    bodyFilter.state2 = body.state2;
    bodyFilter.lastOutput = body.lastOutput;
    bowCurve.lastOutput = curve.lastOutput;
    vibrato.phase = phase;
    return true;
  }

  // The neck's read positions over a stretch of vibrato (see run).
  struct Sweep {
    int32_t index[kStretch + 4];
    float fraction[kStretch + 4];
    float rest[kStretch + 4];
  };

#if defined(BOWED_AVX2)
  struct SweepLanes {
    __m256d base, depth, share, slots;
  };

  // Four samples of sweepPositionsAvx2: f, a, b as in VibratoOscillator::step,
  // w the write index.
  __attribute__((target("avx2"), always_inline)) static void sweepFour(const SweepLanes& lanes, __m256d f, __m256d a,
                                                                       __m256d b, __m256d w, int32_t* index,
                                                                       float* fraction, float* rest) {
    const __m256d v = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(b, a), f))));
    const __m256d delay = _mm256_cvtps_pd(
        _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(v, lanes.base), lanes.depth), lanes.share)));
    w = _mm256_sub_pd(w, _mm256_and_pd(_mm256_cmp_pd(w, lanes.slots, _CMP_GE_OQ), lanes.slots));
    __m256d at = _mm256_sub_pd(w, delay);
    at = _mm256_add_pd(at, _mm256_and_pd(_mm256_cmp_pd(at, _mm256_setzero_pd(), _CMP_LT_OQ), lanes.slots));
    at = _mm256_sub_pd(at, _mm256_and_pd(_mm256_cmp_pd(at, lanes.slots, _CMP_GE_OQ), lanes.slots));
    const __m128i i = _mm256_cvttpd_epi32(at);
    const __m256d q = _mm256_sub_pd(at, _mm256_cvtepi32_pd(i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(index), i);
    _mm_storeu_ps(fraction, _mm256_cvtpd_ps(q));
    _mm_storeu_ps(rest, _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_set1_pd(1.0), q)));
  }

  // sweepPositions eight samples side by side, for processors with AVX2:
  // the same operations on each lane, so the same results.
  __attribute__((target("avx2"), noinline)) static void sweepPositionsAvx2(Sweep& sweep, const float* table,
                                                                           float& phase, float increment, double base,
                                                                           double depth, double share,
                                                                           int32_t writeIndex, int32_t length, int n) {
    alignas(32) float phases[kStretch + 8];
    VibratoOscillator::advanceMany(phase, increment, phases, n);
    for (int j = n; j < ((n + 7) & ~7); ++j) phases[j] = 0.0f;
    const SweepLanes lanes{_mm256_set1_pd(base), _mm256_set1_pd(depth), _mm256_set1_pd(share),
                           _mm256_set1_pd(static_cast<double>(length))};
    const __m256i lastEntry = _mm256_set1_epi32(VibratoOscillator::kTableSize - 1);
    const __m256d steps = _mm256_set_pd(4.0, 3.0, 2.0, 1.0);
    for (int j = 0; j < n; j += 8) {
      const __m256 ph = _mm256_load_ps(phases + j);
      const __m256i i = _mm256_cvttps_epi32(ph);
      const __m256 f = _mm256_sub_ps(ph, _mm256_cvtepi32_ps(i));
      const __m256 a = _mm256_i32gather_ps(table, _mm256_and_si256(i, lastEntry), 4);
      const __m256 b =
          _mm256_i32gather_ps(table, _mm256_and_si256(_mm256_add_epi32(i, _mm256_set1_epi32(1)), lastEntry), 4);
      // The write index after sample j's tick: below 2 * length, one wrap.
      const __m256d w = _mm256_add_pd(_mm256_set1_pd(writeIndex + static_cast<double>(j)), steps);
      sweepFour(lanes, _mm256_cvtps_pd(_mm256_castps256_ps128(f)), _mm256_cvtps_pd(_mm256_castps256_ps128(a)),
                _mm256_cvtps_pd(_mm256_castps256_ps128(b)), w, sweep.index + j + 1, sweep.fraction + j + 1,
                sweep.rest + j + 1);
      sweepFour(lanes, _mm256_cvtps_pd(_mm256_extractf128_ps(f, 1)), _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)),
                _mm256_cvtps_pd(_mm256_extractf128_ps(b, 1)), _mm256_add_pd(w, _mm256_set1_pd(4.0)),
                sweep.index + j + 5, sweep.fraction + j + 5, sweep.rest + j + 5);
    }
  }
#endif

  // For j < n, entry j + 1 of `sweep` is what the neck line's
  // setDelayWithin sets after sample j's tick, with the vibrato's value of
  // sample j; `phase` ends where n steps of the oscillator leave it. The
  // oscillator's phase is a chain of additions, one sample after the other;
  // the rest of the arithmetic is independent from sample to sample and runs
  // two samples side by side in SSE2, each lane rounding as the scalar form
  // does (the same operations in the same order, no contraction). The wraps
  // add or subtract either the length or +0, and +0 changes nothing: the
  // write index and the read position are never -0 (an integer as a double,
  // and that less a delay).
  static void sweepPositions(Sweep& sweep, const float* table, float& phase, float increment, double base, double depth,
                             double share, int32_t writeIndex, int32_t length, int n) {
    constexpr int kSize = VibratoOscillator::kTableSize;
    alignas(16) float weight[kStretch + 4];
    alignas(16) float below[kStretch + 4];
    alignas(16) float above[kStretch + 4];
    float phases[kStretch];
    VibratoOscillator::advanceMany(phase, increment, phases, n);
    for (int j = 0; j < n; ++j) {
      const float p = phases[j];
      const int32_t i = static_cast<int32_t>(p);
      weight[j] = p - i;
      below[j] = table[i & (kSize - 1)];
      above[j] = table[(i + 1) & (kSize - 1)];
    }
    for (int j = n; j < ((n + 3) & ~3); ++j) weight[j] = below[j] = above[j] = 0.0f;
    const double slots = length;
#if defined(__SSE2__)
    const __m128d baseLanes = _mm_set1_pd(base);
    const __m128d depthLanes = _mm_set1_pd(depth);
    const __m128d shareLanes = _mm_set1_pd(share);
    const __m128d slotsLanes = _mm_set1_pd(slots);
    const __m128d zero = _mm_setzero_pd();
    const __m128d one = _mm_set1_pd(1.0);
    // Two samples: f, a, b as in VibratoOscillator::step, w the write index.
    const auto two = [&](__m128d f, __m128d a, __m128d b, __m128d w, int32_t * index, float* fraction, float* rest)
        __attribute__((always_inline)) {
      const __m128d v = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(a, _mm_mul_pd(_mm_sub_pd(b, a), f))));
      const __m128d delay =
          _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(_mm_mul_pd(v, baseLanes), depthLanes), shareLanes)));
      w = _mm_sub_pd(w, _mm_and_pd(_mm_cmpge_pd(w, slotsLanes), slotsLanes));
      __m128d at = _mm_sub_pd(w, delay);
      at = _mm_add_pd(at, _mm_and_pd(_mm_cmplt_pd(at, zero), slotsLanes));
      at = _mm_sub_pd(at, _mm_and_pd(_mm_cmpge_pd(at, slotsLanes), slotsLanes));
      const __m128i i = _mm_cvttpd_epi32(at);
      const __m128d q = _mm_sub_pd(at, _mm_cvtepi32_pd(i));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(index), i);
      _mm_storel_pi(reinterpret_cast<__m64*>(fraction), _mm_cvtpd_ps(q));
      _mm_storel_pi(reinterpret_cast<__m64*>(rest), _mm_cvtpd_ps(_mm_sub_pd(one, q)));
    };
    const __m128d two01 = _mm_set_pd(2.0, 1.0);
    for (int j = 0; j < n; j += 4) {
      const __m128 f = _mm_load_ps(weight + j);
      const __m128 a = _mm_load_ps(below + j);
      const __m128 b = _mm_load_ps(above + j);
      // The write index after sample j's tick: below 2 * length, one wrap.
      const __m128d w = _mm_add_pd(_mm_set1_pd(writeIndex + static_cast<double>(j)), two01);
      two(_mm_cvtps_pd(f), _mm_cvtps_pd(a), _mm_cvtps_pd(b), w, sweep.index + j + 1, sweep.fraction + j + 1,
          sweep.rest + j + 1);
      two(_mm_cvtps_pd(_mm_movehl_ps(f, f)), _mm_cvtps_pd(_mm_movehl_ps(a, a)), _mm_cvtps_pd(_mm_movehl_ps(b, b)),
          _mm_add_pd(w, _mm_set1_pd(2.0)), sweep.index + j + 3, sweep.fraction + j + 3, sweep.rest + j + 3);
    }
#else
    for (int j = 0; j < n; ++j) {
      const double a = below[j];
      const double b = above[j];
      const float v = static_cast<float>(a + (b - a) * static_cast<double>(weight[j]));
      LinearDelay line{};
      line.length = length;
      line.writeIndex = writeIndex + 1 + j >= length ? writeIndex + 1 + j - length : writeIndex + 1 + j;
      line.setDelayWithin(static_cast<float>(static_cast<double>(v) * base * depth + share));
      sweep.index[j + 1] = line.readIndex;
      sweep.fraction[j + 1] = line.fraction;
      sweep.rest[j + 1] = line.oneMinusFraction;
    }
#endif
  }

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
