// MandolinVoice: two slightly detuned plucked strings excited together.
// e = amplitude * player;  y = e - comb(e)  (comb: e delayed by half the
// period times the pluck position);  each string: s = D(F(g s[n-1] + y)),
// D a DlineA, F a OneZeroFilter, g = 0.7 for one period after a pluck, then
// loopGain;  out = s1 + s2.
//
// The voice's fields live in the mandolin~ instance record, interleaved with
// the object's own (pluckAmplitude, pluckPosition and detune are inlet stored
// values), so the operations take any record `V` that holds them:
//   float pluckAmplitude, pluckPosition, detune;  int32_t mic;
//   DlineA string1, string2;  LinearDelay comb;  HeaderSnd players[12];
//   OneZeroFilter filter1, filter2;
//   float loopGain, dampingBase, frequency, loopLength;
//   int32_t pluckCountdown;  float sampleRate;
#pragma once

#include <math.h>
#include <stdint.h>

#include "host/SharedValue.h"
#include "mandolin/DlineA.h"
#include "mandolin/ExcitationTables.h"
#include "mandolin/HeaderSnd.h"
#include "elements/LinearDelay.h"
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

template <class V>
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

  // The voice's creation values, set with the object's own defaults.
  static void setDefaults(V& v) {
    storeShared(v.pluckAmplitude, kDefaultAmplitude);
    storeShared(v.pluckPosition, kDefaultPosition);
    storeShared(v.detune, kDefaultDetune);
    storeShared(v.mic, 0);
    v.pluckCountdown = 0;
    v.dampingBase = kDefaultDamping;
  }

  // Builds the lines and players once the sample rate is known, then tunes.
  static void create(V& v, float frequency) {
    v.string1.init(kStringSlots);
    v.string2.init(kStringSlots);
    v.comb.init(kCombSlots);
    v.string1.clear();
    v.string2.clear();
    v.comb.clear();
    v.filter1.init();
    v.filter2.init();
    for (int k = 0; k < kPlayerCount; ++k) {
      v.players[k].init(kExcitationTables + k * kExcitationTableLength, kExcitationTableLength,
                        "oneshot");
    }
    setFrequency(v, frequency);
  }

  static void release(V& v) {
    v.string1.release();
    v.string2.release();
    v.comb.release();
    for (int k = 0; k < kPlayerCount; ++k) v.players[k].release();
  }

  // Frequency in Hz, at least 20.
  static void setFrequency(V& v, float frequency) {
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
  static void setDetune(V& v, float detune) {
    if (detune == 0.0f || !(detune == detune)) return;
    storeShared(v.detune, detune);
    v.string1.setDelay(static_cast<double>(v.loopLength) / detune - kStringOffset);
    v.string2.setDelay(detune * static_cast<double>(v.loopLength) - kStringOffset);
  }

  // Damping 0 .. about 1: the loop gain once a pluck has settled.
  static void setDamping(V& v, float damping) {
    v.dampingBase = damping;
    v.loopGain = gainFor(v.frequency * kGainPerHertz + damping);
  }

  // Table values per tick, for every player.
  static void setExcitationRate(V& v, float rate) {
    for (int k = 0; k < kPlayerCount; ++k) v.players[k].setRate(rate);
  }

  // Restarts the selected player and sets the comb from the position
  // (0 .. 1 along the string).
  static void pluck(V& v, float amplitude, float position) {
    storeShared(v.pluckPosition, position);
    v.players[loadShared(v.mic)].reset();
    storeShared(v.pluckAmplitude, amplitude);
    v.comb.setDelay(static_cast<float>((v.loopLength * static_cast<double>(position)) * kCombScale));
    v.pluckCountdown = saturatingTruncate(v.loopLength);
  }

  static float tick(V& v, float amplitude) {
    HeaderSnd& player = v.players[loadShared(v.mic)];
    player.tick();
    float x = static_cast<float>(static_cast<double>(amplitude) * player.lastOutput);
    // A non-finite amplitude must not settle in the comb: its excitation is
    // silence instead.
    if (!isfinite(x)) x = 0.0f;
    const float y = static_cast<float>(static_cast<double>(x) - v.comb.tick(x));
    double factor;
    if (v.pluckCountdown >= 0) {
      factor = kPluckFeedback;
      --v.pluckCountdown;
    } else {
      factor = v.loopGain;
    }
    const float s1 = static_cast<float>(loop(v.string1, v.filter1, factor, y));
    const double s2 = loop(v.string2, v.filter2, factor, y);
    // A loop gain below -1 (damping under about -1) lets both strings grow
    // to the float limit, where their sum would leave as an infinity.
    const float out = static_cast<float>(s2 + s1);
    return isfinite(out) ? out : 0.0f;
  }

 private:
  // A gain beyond 1 either way would grow without end (below -1 the loop
  // flips sign every period and grows just the same): it is held just
  // within, at +-0.99999. Every gain within +-1 is stored as it is.
  static float gainFor(double g) {
    if (g > 1.0) return kLargestGain;
    if (g < -1.0) return -kLargestGain;
    return static_cast<float>(g);
  }

  // One string loop: feedback plus excitation, loss filter, string line.
  static double loop(DlineA& string, OneZeroFilter& filter, double factor, float excitation) {
    float input = static_cast<float>(string.lastOutput * factor + excitation);
    // A non-finite loop input (a NaN or infinite gain, an overflow) would
    // stay in the loop for good; the strings take silence instead and can
    // ring again at the next pluck.
    if (!isfinite(input)) input = 0.0f;
    return string.tick(static_cast<double>(filter.tick(input)));
  }
};
