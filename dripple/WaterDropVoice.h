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

#include <math.h>
#include <stdint.h>

#include <atomic>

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
    for (int j = 0; j < n; ++j) {
      const float out = s.step(c);
      const float l = out * s.leftGain;
      const float r = out * s.rightGain;
      // leftGain may be 1.0000161: a sample near the float limit must not
      // leave as infinity.
      left[j] = isfinite(l) ? l : 0.0f;
      right[j] = isfinite(r) ? r : 0.0f;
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
    const float out = s.step(controls());
    s.store(v);
    return out;
  }

 private:
  R& self() { return static_cast<R&>(*this); }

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

  // The model's state for the length of one call (a template only so that
  // it is laid out once R is complete).
  template <class Record>
  struct Locals {
    decltype(Record::random) random;
    float energy, energyDecay, spacing, spread, leftGain, rightGain;
    double halfRate;
    float sampleRate;
    float amplitude[kResonators], frequency[kResonators];
    float state1[kResonators], state2[kResonators], a1[kResonators], a2[kResonators];
    float history[kResonators];

    explicit Locals(Record& v)
        : random(v.random), energy(v.energy), energyDecay(v.energyDecay), spacing(v.spacing), spread(v.spread),
          leftGain(v.leftGain), rightGain(v.rightGain), halfRate(0.5 * static_cast<double>(v.sampleRate)),
          sampleRate(v.sampleRate) {
      for (int k = 0; k < kResonators; ++k) {
        amplitude[k] = v.amplitude[k];
        frequency[k] = v.frequency[k];
        state1[k] = loadShared(v.resonators[k].state1);
        state2[k] = loadShared(v.resonators[k].state2);
        a1[k] = v.resonators[k].a1;
        a2[k] = v.resonators[k].a2;
        history[k] = loadShared(v.history[k]);
      }
    }

    void store(Record& v) const {
      v.random = random;
      v.energy = energy;
      v.leftGain = leftGain;
      v.rightGain = rightGain;
      for (int k = 0; k < kResonators; ++k) {
        v.amplitude[k] = amplitude[k];
        v.frequency[k] = frequency[k];
        storeShared(v.resonators[k].state1, state1[k]);
        storeShared(v.resonators[k].state2, state2[k]);
        v.resonators[k].a1 = a1[k];
        storeShared(v.history[k], history[k]);
      }
    }

    int32_t index(int32_t n) { return (n * random.next()) >> kRandomBits; }
    double noise() { return static_cast<double>(random.next() - kNoiseCentre) * kNoiseStep; }

    void startDrop(float baseFrequency) {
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
      frequency[k] = static_cast<float>(baseFrequency * multiplier);
      amplitude[k] = static_cast<float>(fabs(noise()));
    }

    // y = x - a1 y1 - a2 y2; an infinite or NaN result clears both states,
    // since the other state would otherwise stay near the float limit and
    // feed the same overflow again.
    float resonate(int k, double input) {
      const float y = static_cast<float>((input - static_cast<double>(a1[k]) * state1[k]) -
                                         static_cast<double>(a2[k]) * state2[k]);
      if (!isfinite(y)) {
        state1[k] = state2[k] = 0.0f;
        return 0.0f;
      }
      state2[k] = state1[k];
      state1[k] = y;
      return y;
    }

    float step(const Controls& c) {
      if (index(kDropTestRange) < c.density) startDrop(c.baseFrequency);

      // A gliding frequency stops rising at half the sample rate: a
      // resonator kept ringing (a fractional density re-arms amplitude[0]
      // every vector) would otherwise glide without end, and its jumping
      // coefficient pumps the output up to the float limit.
      for (int k = 0; k < kResonators; ++k) {
        const double a = static_cast<double>(amplitude[k]) * kAmplitudeDecay;
        amplitude[k] = static_cast<float>(a);
        if (a > kGlideThreshold) {
          double f = frequency[k];
          if (fabs(f) < halfRate) {
            f *= kGlideStep;
            frequency[k] = static_cast<float>(f);
          }
          a1[k] = DropResonator::coefficientFor(f, sampleRate);
        }
      }

      energy = static_cast<float>(static_cast<double>(energyDecay) * energy);

      const double excitation = noise() * energy;
      const float x1 = static_cast<float>(excitation * amplitude[1]);
      const float x2 = static_cast<float>(excitation * amplitude[2]);
      const double x0 = excitation * amplitude[0];
      const float y0 = resonate(0, x0);
      const float y1 = resonate(1, x1);
      const float y2 = resonate(2, x2);

      const double w = kOutputScale * ((static_cast<double>(y0) + y1) + y2);
      const float before = history[1];
      history[2] = before;
      history[1] = history[0];
      history[0] = static_cast<float>(w);
      const float out = static_cast<float>(before - w);
      return isnormal(out) ? out : 0.0f;
    }
  };

  void zeroStates() {
    R& v = self();
    for (int k = 0; k < kResonators; ++k) v.resonators[k].clear();
    for (float& h : v.history) storeShared(h, 0.0f);
  }
};
