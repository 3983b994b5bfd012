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

#include <math.h>
#include <stdint.h>

#include <atomic>
#include <bit>

#include "dripple/DropResonator.h"
#include "host/DenormalGuard.h"
#include "host/Lanes.h"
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
  // of the latest drop; a product that is not finite leaves as 0. The
  // samples of sample() one after the other, run as Schedule
  // (WaterDropVoiceSchedule.h) lays them out; it must run with
  // flush-to-zero and denormals-are-zero in force (as the PerformRoutine
  // does).
  void process(const Controls& c, float* left, float* right, int n);

  // One output sample (before the panning); a drop also sets leftGain and
  // rightGain. The sample-at-a-time form of process().
  float tick() {
    DenormalGuard guard;
    takeClearRequest();
    return normalOrZero(sample(controls()));
  }

 private:
  struct Schedule;

  R& self() { return static_cast<R&>(*this); }

  // The outlets of one sample x: x leftGain and x rightGain, an x that is
  // not a normal number taken as 0; a product that is not finite leaves as
  // 0 (leftGain may be 1.0000161: a sample near the float limit must not
  // leave as infinity).
  __attribute__((always_inline)) static void panned(float x, float leftGain, float rightGain, float& left,
                                                    float& right) {
    const float y = normalOrZero(x);
    left = finiteOrZero(y * leftGain);
    right = finiteOrZero(y * rightGain);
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

  // One sample (before the panning and its test for a normal number) on the
  // record's fields, the arithmetic the block reproduces lane by lane; a
  // drop also sets leftGain and rightGain.
  float sample(const Controls& c) {
    R& v = self();
    if (randomIndex(kDropTestRange) < c.density) startDrop(c.baseFrequency);
    const double halfRate = 0.5 * static_cast<double>(v.sampleRate);
    for (int k = 0; k < kResonators; ++k) {
      const double amplitude = decayed(lanes::widened(v.amplitude[k]));
      v.amplitude[k] = static_cast<float>(amplitude);
      if (amplitude > kGlideThreshold) v.resonators[k].a1 = glide(v.frequency[k], halfRate, v.sampleRate);
    }
    v.energy = decayedEnergy(v.energyDecay, v.energy);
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

  // The burst's energy after one sample's decay.
  static float decayedEnergy(float decay, float energy) {
    return static_cast<float>(static_cast<double>(decay) * energy);
  }

  // A resonator's input gain after one sample's decay, before its rounding
  // to 32 bits: one resonator, or lanes of them.
  template <class Doubles>
  __attribute__((always_inline)) static Doubles decayed(const Doubles& amplitude) {
    return amplitude * Doubles(kAmplitudeDecay);
  }

  // One step of a gliding resonator: its frequency rises by kGlideStep (the
  // stored frequency rounded to 32 bits, a float or a double holding one),
  // and stops rising at half the sample rate: a resonator kept ringing (a
  // fractional density re-arms amplitude[0] every vector) would otherwise
  // glide without end, and its jumping coefficient pumps the output up to
  // the float limit. Gives the coefficient a1 of the unrounded frequency.
  template <class Stored, class Rate>
  __attribute__((always_inline)) static float glide(Stored& frequency, double halfRate, Rate sampleRate) {
    return DropResonator::coefficientFor(glided(frequency, halfRate), sampleRate);
  }
  // The step itself: the new stored frequency, and the unrounded one the
  // coefficient is taken for.
  template <class Stored>
  __attribute__((always_inline)) static double glided(Stored& frequency, double halfRate) {
    double f = frequency;
    if (fabs(f) < halfRate) {
      f *= kGlideStep;
      frequency = static_cast<float>(f);
    }
    return f;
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

  void zeroStates() {
    R& v = self();
    for (int k = 0; k < kResonators; ++k) v.resonators[k].clear();
    for (float& h : v.history) storeShared(h, 0.0f);
  }
};

#include "dripple/WaterDropVoiceSchedule.h"
