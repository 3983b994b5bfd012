// MandolinVoice: two slightly detuned plucked strings excited together.
// e = amplitude * player;  y = e - comb(e)  (comb: e delayed by half the
// period times the pluck position);  each string: s = D(F(g s[n-1] + y)),
// D a DlineA, F a OneZeroFilter, g = 0.7 for one period after a pluck, then
// loopGain;  out = s1 + s2.
//
// The voice's fields live in the mandolin~ instance record, among the
// object's own (pluckAmplitude, pluckPosition and detune are the stored
// values of inlets 0, 1 and 3, which the voice writes), so the voice is a
// base of the record `R` that holds them, and reaches each by name:
//   float pluckAmplitude, pluckPosition, detune;  int32_t mic;
//   DlineA string1, string2;  LinearDelay comb;  HeaderSnd players[12];
//   OneZeroFilter filter1, filter2;
//   float loopGain, dampingBase, frequency, loopLength;
//   int32_t pluckCountdown;  float sampleRate;
// Their order in the record is the object's own choice: nothing reads a
// field by its place (the host reads only the header, which the frame
// checks comes first).
#pragma once

#include <emmintrin.h>
#include <math.h>
#include <stdint.h>

#include <bit>

#include "elements/LinearDelay.h"
#include "host/SharedValue.h"
#include "mandolin/DlineA.h"
#include "mandolin/ExcitationTables.h"
#include "mandolin/HeaderSnd.h"
#include "mandolin/OneZeroFilter.h"

constexpr int kPlayerCount = kExcitationTableCount;

// Float to 32-bit integer, toward zero, saturating at the ends of the range;
// NaN gives 0.
inline int32_t saturatingTruncate(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

template <class R>
struct MandolinVoice {
  static constexpr int32_t kStringSlots = 2048;
  static constexpr int32_t kCombSlots = 2048;
  static constexpr float kDefaultAmplitude = 0.3f;
  static constexpr float kDefaultPosition = 0.4f;
  static constexpr float kDefaultDetune = 0.995f;
  static constexpr float kDefaultDamping = 0.995f;
  static constexpr float kLowestFrequency = 20.0f;  // Hz; keeps the period within the lines
  static constexpr double kPluckFeedback = 0.7;
  static constexpr double kGainPerHertz = 0.000005;  // higher strings ring a little longer
  static constexpr float kLargestGain = 0.99999f;
  static constexpr double kStringOffset = 0.5;  // the loop filter's half-sample delay
  static constexpr double kCombScale = 0.5;

  // What the sample loop takes from the inlets, once per vector.
  struct Controls {
    float amplitude;
  };

  // The voice's creation values, set with the object's own defaults.
  void setDefaults() {
    R& v = self();
    storeShared(v.pluckAmplitude, kDefaultAmplitude);
    storeShared(v.pluckPosition, kDefaultPosition);
    storeShared(v.detune, kDefaultDetune);
    storeShared(v.mic, 0);
    v.pluckCountdown = 0;
    v.dampingBase = kDefaultDamping;
  }

  // Builds the lines and players once the sample rate is known, then tunes.
  void create(float frequency) {
    R& v = self();
    v.string1.init(kStringSlots);
    v.string2.init(kStringSlots);
    v.comb.init(kCombSlots);
    v.string1.clear();
    v.string2.clear();
    v.comb.clear();
    v.filter1.init();
    v.filter2.init();
    for (int k = 0; k < kPlayerCount; ++k) {
      v.players[k].init(kExcitationTables + k * kExcitationTableLength, kExcitationTableLength, "oneshot");
    }
    setFrequency(frequency);
  }

  void release() {
    R& v = self();
    v.string1.release();
    v.string2.release();
    v.comb.release();
    for (int k = 0; k < kPlayerCount; ++k) v.players[k].release();
  }

  // Frequency in Hz, at least 20.
  void setFrequency(float frequency) {
    R& v = self();
    if (!(frequency >= kLowestFrequency)) frequency = kLowestFrequency;
    v.frequency = frequency;
    const double period = static_cast<double>(v.sampleRate) / v.frequency;
    v.loopLength = static_cast<float>(period);
    const float detune = loadShared(v.detune);
    if (detune != 0.0f && detune == detune) {
      v.string1.setDelay(period / detune - kStringOffset);
      v.string2.setDelay(detune * static_cast<double>(v.loopLength) - kStringOffset);
    }
    v.loopGain = gainFor(v.frequency * kGainPerHertz + v.dampingBase);
  }

  // Spread of the two strings around the period: string 1 is tuned to
  // period / detune, string 2 to period * detune. 0 and NaN are ignored.
  void setDetune(float detune) {
    R& v = self();
    if (detune == 0.0f || !(detune == detune)) return;
    storeShared(v.detune, detune);
    v.string1.setDelay(static_cast<double>(v.loopLength) / detune - kStringOffset);
    v.string2.setDelay(detune * static_cast<double>(v.loopLength) - kStringOffset);
  }

  // Damping 0 .. about 1: the loop gain once a pluck has settled.
  void setDamping(float damping) {
    R& v = self();
    v.dampingBase = damping;
    v.loopGain = gainFor(v.frequency * kGainPerHertz + damping);
  }

  // Table values per tick, for every player. The players all share one
  // rate, and working out whether it interpolates takes an fmod, so a rate
  // the same to the bit as the one in force changes nothing.
  void setExcitationRate(float rate) {
    R& v = self();
    const uint32_t bits = std::bit_cast<uint32_t>(rate);
    for (int k = 0; k < kPlayerCount; ++k) {
      if (std::bit_cast<uint32_t>(v.players[k].rate) != bits) v.players[k].setRate(rate);
    }
  }

  // Restarts the selected player and sets the comb from the position
  // (0 .. 1 along the string).
  void pluck(float amplitude, float position) {
    R& v = self();
    storeShared(v.pluckPosition, position);
    v.players[loadShared(v.mic)].reset();
    storeShared(v.pluckAmplitude, amplitude);
    v.comb.setDelay(static_cast<float>((v.loopLength * static_cast<double>(position)) * kCombScale));
    v.pluckCountdown = saturatingTruncate(v.loopLength);
  }

  // One vector of output, on local copies of the state: the excitation
  // (player and comb) for a block of samples first, then both string loops
  // over the block, sharing one pair of double lanes.
  void process(const Controls& c, float* out, int n) {
    R& v = self();
    HeaderSnd& player = v.players[loadShared(v.mic)];
    // A failed allocation: the lines and players without storage stay
    // silent sample by sample, the others go on. A short vector goes sample
    // by sample too: the same arithmetic without the block passes' set-up,
    // which at a few samples per call costs more than the samples. So do
    // loss filters whose zero coefficient is not the 1 the string loops'
    // block pass leaves out.
    if (n < kShortVector || v.string1.buffer == nullptr || v.string2.buffer == nullptr || v.comb.buffer == nullptr ||
        player.samples == nullptr) {
      for (int j = 0; j < n; ++j) out[j] = tickOne(player, c.amplitude);
      return;
    }
    if (!filtersTakeTheMean()) {
      for (int j = 0; j < n; ++j) out[j] = tickOne(player, c.amplitude);
      return;
    }
    Excitation excitation(player, v.comb, c.amplitude);
    for (int j = 0; j < n; j += kBlock) {
      const int m = n - j < kBlock ? n - j : kBlock;
      __m128d y[kBlock];
      excitation.block(y, m);
      stringBlock(y, out + j, m);
    }
    excitation.store(player, v.comb);
  }

 private:
  // Samples per block of the excitation pass.
  static constexpr int kBlock = 64;
  // Vectors of one or two samples go sample by sample. The block passes
  // give the same samples at every size; what they save per sample does
  // not pay for their set-up per call below three.
  static constexpr int kShortVector = 3;

  R& self() { return static_cast<R&>(*this); }

  // Whether both loss filters weigh the previous input by 1, as init sets
  // them: then the string loops' block pass takes their short form
  // (OneZeroFilter::filteredWithUnitZero).
  bool filtersTakeTheMean() {
    R& v = self();
    return v.filter1.hasUnitZero() && v.filter2.hasUnitZero();
  }

  // A gain beyond 1 either way would grow without end (below -1 the loop
  // flips sign every period and grows just the same): it is held just
  // within, at +-0.99999. Every gain within +-1 is stored as it is.
  static float gainFor(double g) {
    if (g > 1.0) return kLargestGain;
    if (g < -1.0) return -kLargestGain;
    return static_cast<float>(g);
  }

  // The excitation, y = e - comb(e) with e = amplitude * player, on local
  // copies of the player's and the comb's state, a block of samples per
  // block().
  struct Excitation {
    HeaderSnd player;
    LinearDelay line;
    float amplitude;

    Excitation(const HeaderSnd& p, const LinearDelay& comb, float a) : player(p), line(comb), amplitude(a) {}

    void store(HeaderSnd& p, LinearDelay& comb) const {
      comb.writeIndex = line.writeIndex;
      comb.readIndex = line.readIndex;
      comb.lastOutput = line.lastOutput;
      p = player;
    }

    float played() {
      player.tick();
      const float x = static_cast<float>(static_cast<double>(amplitude) * player.lastOutput);
      // A non-finite amplitude must not settle in the comb: its excitation
      // is silence instead.
      return isfinite(x) ? x : 0.0f;
    }

    float comb(float x) { return static_cast<float>(static_cast<double>(x) - line.tickStored(x)); }

    // A block of the one value x (a finished table): when every slot the
    // block reads (r .. r + m) holds x, each sample gives the same y. With
    // the read index at least m slots ahead of the write index, going round
    // (always, for a comb delay up to length - m), a slot read in the block
    // is either not written in it or written, with x, before it is read.
    // Then writes the block (the comb's m writes and y) and returns true;
    // where that does not hold or a slot holds another value, returns false
    // having changed nothing.
    bool writeIfSettled(float x, __m128d* y, int m) {
      float* const buffer = line.buffer;
      const int32_t length = line.length;
      int32_t& w = line.writeIndex;
      int32_t& r = line.readIndex;
      int32_t ahead = r - w;
      if (ahead < 0) ahead += length;
      if (w < 0 || w >= length || r < 0 || r >= length || ahead < m || length < m + 1) return false;
      const __m128i bits = _mm_set1_epi32(std::bit_cast<int32_t>(x));
      // Slots r .. r + m (m + 1 of them), which may wrap.
      int32_t first = r;
      int count = m + 1;
      const int32_t* slots = reinterpret_cast<const int32_t*>(buffer);
      __m128i differ = _mm_setzero_si128();
      while (count > 0) {
        int span = length - first < count ? length - first : count;
        count -= span;
        int k = 0;
        for (; k + 4 <= span; k += 4) {
          const __m128i held = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slots + first + k));
          differ = _mm_or_si128(differ, _mm_xor_si128(held, bits));
        }
        for (; k < span; ++k) {
          if (slots[first + k] != std::bit_cast<int32_t>(x)) return false;
        }
        first = 0;
      }
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(differ, _mm_setzero_si128())) != 0xffff) return false;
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
      const __m128d out = _mm_set1_pd(static_cast<float>(static_cast<double>(x) - line.lastOutput));
      // Unrolled: a store per sample and not a count and a branch too.
#pragma GCC unroll 8
      for (int k = 0; k < m; ++k) y[k] = out;
      return true;
    }

    // m <= kBlock samples into y. Once the one-shot table has finished, the
    // player's value stands still, so the block is that value throughout.
    // The comb then takes four samples at a time wherever neither index
    // wraps within them and the reads do not reach the slots the same four
    // write (a delay of at least four samples): four writes, then the reads,
    // lane by lane the same operations as one sample at a time.
    void block(__m128d* y, int m) {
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
      const lanes::TwoFloats older{_mm_set1_ps(line.oneMinusFraction)};
      const lanes::TwoFloats newer{_mm_set1_ps(line.fraction)};
      j = 0;
      while (j < m) {
        const int32_t distance = r - w;
        if (m - j >= 4 && w <= length - 4 && r <= length - 5 && (distance < 0 || distance > 3)) {
          const __m128 in = _mm_loadu_ps(x + j);
          _mm_storeu_ps(buffer + w, in);
          const __m128 early = _mm_loadu_ps(buffer + r);
          const __m128 late = _mm_loadu_ps(buffer + r + 1);
          // Lanes 0, 1 and 2, 3 of each quantity, two at a time.
          using lanes::TwoFloats;
          const TwoFloats out0 = LinearDelay::interpolated(TwoFloats{early}, TwoFloats{late}, older, newer);
          const TwoFloats out1 = LinearDelay::interpolated(TwoFloats{_mm_movehl_ps(early, early)},
                                                           TwoFloats{_mm_movehl_ps(late, late)}, older, newer);
          const __m128d y01 = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_sub_pd(_mm_cvtps_pd(in), _mm_cvtps_pd(out0.v))));
          const __m128d y23 =
              _mm_cvtps_pd(_mm_cvtpd_ps(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(in, in)), _mm_cvtps_pd(out1.v))));
          y[j] = _mm_unpacklo_pd(y01, y01);
          y[j + 1] = _mm_unpackhi_pd(y01, y01);
          y[j + 2] = _mm_unpacklo_pd(y23, y23);
          y[j + 3] = _mm_unpackhi_pd(y23, y23);
          line.lastOutput = _mm_cvtss_f32(_mm_shuffle_ps(out1.v, out1.v, 1));
          w += 4;
          r += 4;
          if (w == length) w = 0;
          j += 4;
        } else {
          y[j] = _mm_set1_pd(comb(x[j]));
          ++j;
        }
      }
    }
  };

  // The string loops over a block of m samples of excitation y, in runs
  // over which neither line's index wraps and the loop factor (0.7 for the
  // period after a pluck, the loop gain after it) stays the same. The
  // outlet sums go in pairs once the block is done. A DlineA with storage
  // keeps both its indices within the buffer (init, tick and setDelay all
  // wrap them, for any delay, NaN and infinities included), as does this.
  void stringBlock(const __m128d* y, float* out, int m) {
    R& v = self();
    DlineA& s1 = v.string1;
    DlineA& s2 = v.string2;
    double* const b1 = s1.buffer;
    double* const b2 = s2.buffer;
    const int32_t n1 = s1.length, n2 = s2.length;
    int32_t w1 = s1.writeIndex, w2 = s2.writeIndex, r1 = s1.readIndex, r2 = s2.readIndex;
    const __m128d coefficient = _mm_set_pd(s2.coefficient, s1.coefficient);
    __m128d last = _mm_set_pd(s2.lastOutput, s1.lastOutput);
    __m128d previousTap = _mm_set_pd(s2.previousTap, s1.previousTap);
    __m128d previousScaled = _mm_set_pd(v.filter2.previousScaledInput, v.filter1.previousScaledInput);
    __m128 filtered = _mm_setr_ps(v.filter1.lastOutput, v.filter2.lastOutput, 0.0f, 0.0f);
    const __m128d pluckFactor = _mm_set1_pd(kPluckFeedback);
    const __m128d settledFactor = _mm_set1_pd(v.loopGain);
    int32_t countdown = v.pluckCountdown;
    const lanes::TwoFloats gains{_mm_setr_ps(v.filter1.inputGain, v.filter2.inputGain, 0.0f, 0.0f)};
    double lasts[2 * kBlock];
    int j = 0;
    while (j < m) {
      int run = m - j;
      if (n1 - w1 < run) run = n1 - w1;
      if (n2 - w2 < run) run = n2 - w2;
      if (n1 - r1 < run) run = n1 - r1;
      if (n2 - r2 < run) run = n2 - r2;
      __m128d factor = settledFactor;
      if (countdown >= 0) {
        factor = pluckFactor;
        if (static_cast<int64_t>(countdown) + 1 < run) run = countdown + 1;
        countdown -= run;
      }
      double* p1 = b1 + w1;
      double* p2 = b2 + w2;
      const double* q1 = b1 + r1;
      const double* q2 = b2 + r2;
      for (int k = 0; k < run; ++k) {
        const lanes::TwoFloats input =
            loopInput(lanes::TwoDoubles(last), lanes::TwoDoubles(factor), lanes::TwoDoubles(y[j + k]));
        // Loss filter: the mean of this and the previous input.
        lanes::TwoDoubles previous(previousScaled);
        filtered = OneZeroFilter::filteredWithUnitZero(input, gains, previous).v;
        previousScaled = previous.v;
        const __m128d lineInput = _mm_cvtps_pd(filtered);
        // String lines: write, read the tap, first-order allpass.
        _mm_storel_pd(p1 + k, lineInput);
        _mm_storeh_pd(p2 + k, lineInput);
        const __m128d tap = _mm_loadh_pd(_mm_load_sd(q1 + k), q2 + k);
        last = DlineA::allpass(lanes::TwoDoubles(tap), lanes::TwoDoubles(coefficient), lanes::TwoDoubles(last),
                               lanes::TwoDoubles(previousTap))
                   .v;
        previousTap = tap;
        _mm_storeu_pd(lasts + 2 * (j + k), last);
      }
      w1 += run, w2 += run, r1 += run, r2 += run;
      if (w1 == n1) w1 = 0;
      if (w2 == n2) w2 = 0;
      if (r1 == n1) r1 = 0;
      if (r2 == n2) r2 = 0;
      j += run;
    }
    // The outlet, two samples side by side.
    using lanes::TwoDoubles;
    int k = 0;
    for (; k + 2 <= m; k += 2) {
      const __m128d l0 = _mm_loadu_pd(lasts + 2 * k);
      const __m128d l1 = _mm_loadu_pd(lasts + 2 * k + 2);
      lanes::storeTo(out + k, mixed(TwoDoubles(_mm_unpacklo_pd(l0, l1)), TwoDoubles(_mm_unpackhi_pd(l0, l1))));
    }
    if (k < m) {
      const __m128d l = _mm_loadu_pd(lasts + 2 * k);
      out[k] = _mm_cvtss_f32(mixed(TwoDoubles(l), TwoDoubles(_mm_unpackhi_pd(l, l))).v);
    }
    v.pluckCountdown = countdown;
    s1.writeIndex = w1, s2.writeIndex = w2, s1.readIndex = r1, s2.readIndex = r2;
    storeStrings(last, previousTap, previousScaled, filtered);
  }

  void storeStrings(__m128d last, __m128d previousTap, __m128d previousScaled, __m128 filtered) {
    R& v = self();
    v.string1.lastOutput = _mm_cvtsd_f64(last);
    v.string2.lastOutput = _mm_cvtsd_f64(_mm_unpackhi_pd(last, last));
    v.string1.previousTap = _mm_cvtsd_f64(previousTap);
    v.string2.previousTap = _mm_cvtsd_f64(_mm_unpackhi_pd(previousTap, previousTap));
    float prev[4];
    _mm_storeu_ps(prev, _mm_cvtpd_ps(previousScaled));
    v.filter1.previousScaledInput = prev[0];
    v.filter2.previousScaledInput = prev[1];
    float lastFiltered[4];
    _mm_storeu_ps(lastFiltered, filtered);
    v.filter1.lastOutput = lastFiltered[0];
    v.filter2.lastOutput = lastFiltered[1];
  }

  // The sample-by-sample form, the arithmetic the block passes reproduce.
  // Lines and players without storage give silence from their ticks.
  float tickOne(HeaderSnd& player, float amplitude) {
    R& v = self();
    player.tick();
    float x = static_cast<float>(static_cast<double>(amplitude) * player.lastOutput);
    if (!isfinite(x)) x = 0.0f;
    const float y = static_cast<float>(static_cast<double>(x) - v.comb.tick(x));
    double factor;
    if (v.pluckCountdown >= 0) {
      factor = kPluckFeedback;
      --v.pluckCountdown;
    } else {
      factor = v.loopGain;
    }
    const double s1 = loop(v.string1, v.filter1, factor, y);
    const double s2 = loop(v.string2, v.filter2, factor, y);
    return mixed(s1, s2);
  }

  // The outlet: s2 + s1, s1 rounded to 32 bits first; one sample, or lanes
  // of them. A loop gain below -1 (damping under about -1) lets both
  // strings grow to the float limit, where their sum would leave as an
  // infinity: that sample is silence instead.
  template <class Doubles>
  __attribute__((always_inline)) static auto mixed(const Doubles& s1, const Doubles& s2) {
    return lanes::finiteOrZero(lanes::narrowed(s2 + lanes::widened(lanes::narrowed(s1))));
  }

  static double loop(DlineA& string, OneZeroFilter& filter, double factor, float excitation) {
    const float input = loopInput(string.lastOutput, factor, lanes::widened(excitation));
    return string.tick(static_cast<double>(filter.tick(input)));
  }

  // A string's loop input: its output fed back, plus the excitation; one
  // string, or both side by side. A non-finite loop input (a NaN or
  // infinite gain, an overflow) would stay in the loop for good; the string
  // takes silence instead and can ring again at the next pluck.
  template <class Doubles>
  __attribute__((always_inline)) static auto loopInput(const Doubles& last, const Doubles& factor,
                                                       const Doubles& excitation) {
    return lanes::finiteOrZero(lanes::narrowed(last * factor + excitation));
  }
};
