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
// with the message handlers and accessed through loadShared/storeShared.
//
// All arithmetic runs in double precision; each store into a field rounds to
// 32 bits, and the order of the random draws is part of the sound.
#pragma once

#include <math.h>
#include <stdint.h>

#include <atomic>

#include "dripple/DropResonator.h"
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

  // One output sample; a drop also sets leftGain and rightGain.
  float tick() {
    R& v = self();
    const uint32_t requests = loadShared(v.clearRequests);
    if (requests != v.clearsDone) {
      v.clearsDone = requests;
      zeroStates();
    }
    if (randomIndex(kDropTestRange) < loadShared(v.dropDensity)) startDrop();

    // A gliding frequency stops rising at half the sample rate: a resonator
    // kept ringing (a fractional density re-arms amplitude[0] every vector)
    // would otherwise glide without end, and its jumping coefficient pumps
    // the output up to the float limit.
    const double halfRate = 0.5 * static_cast<double>(v.sampleRate);
    for (int k = 0; k < kResonators; ++k) {
      const double amplitude = static_cast<double>(v.amplitude[k]) * kAmplitudeDecay;
      v.amplitude[k] = static_cast<float>(amplitude);
      if (amplitude > kGlideThreshold) {
        double frequency = v.frequency[k];
        if (fabs(frequency) < halfRate) {
          frequency *= kGlideStep;
          v.frequency[k] = static_cast<float>(frequency);
        }
        v.resonators[k].setFrequency(frequency, v.sampleRate);
      }
    }

    v.energy = static_cast<float>(static_cast<double>(v.energyDecay) * v.energy);

    const double excitation = randomNoise() * v.energy;
    const float x1 = static_cast<float>(excitation * v.amplitude[1]);
    const float x2 = static_cast<float>(excitation * v.amplitude[2]);
    const double x0 = excitation * v.amplitude[0];
    const float y0 = v.resonators[0].tick(x0);
    const float y1 = v.resonators[1].tick(x1);
    const float y2 = v.resonators[2].tick(x2);

    const double w = kOutputScale * ((static_cast<double>(y0) + y1) + y2);
    const float before = loadShared(v.history[1]);
    storeShared(v.history[2], before);
    storeShared(v.history[1], loadShared(v.history[0]));
    storeShared(v.history[0], static_cast<float>(w));
    const float out = static_cast<float>(before - w);
    return isnormal(out) ? out : 0.0f;
  }

 private:
  R& self() { return static_cast<R&>(*this); }

  void zeroStates() {
    R& v = self();
    for (int k = 0; k < kResonators; ++k) v.resonators[k].clear();
    for (float& h : v.history) storeShared(h, 0.0f);
  }

  void startDrop() {
    R& v = self();
    v.energy = 1.0f;
    const double pan = v.random.next() * kPanStep;
    v.leftGain = static_cast<float>(pan);
    v.rightGain = static_cast<float>(1.0 - pan);

    const int32_t k = randomIndex(kResonators);
    const double deviation = randomNoise() * v.spread;
    double multiplier;
    if (k == 0) {
      multiplier = deviation + (1.0 - v.spacing);
    } else if (k == 1) {
      multiplier = deviation + 1.0;
    } else {
      multiplier = 2.0 * deviation + 2.0 * v.spacing + 1.0;
    }
    v.frequency[k] = static_cast<float>(loadShared(v.baseFrequency) * multiplier);
    v.amplitude[k] = static_cast<float>(fabs(randomNoise()));
  }
};
