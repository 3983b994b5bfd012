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

  // One vector of output: the samples of sample() one after the other, run
  // as Schedule (MandolinVoiceSchedule.h) lays them out.
  void process(const Controls& c, float* out, int n);

 private:
  struct Schedule;
  // Runs several voices' string loops together (MandolinVoiceGroup.h).
  template <class>
  friend struct MandolinVoiceGroup;

  R& self() { return static_cast<R&>(*this); }

  // A gain beyond 1 either way would grow without end (below -1 the loop
  // flips sign every period and grows just the same): it is held just
  // within, at +-0.99999. Every gain within +-1 is stored as it is.
  static float gainFor(double g) {
    if (g > 1.0) return kLargestGain;
    if (g < -1.0) return -kLargestGain;
    return static_cast<float>(g);
  }

  // One sample, the reference model's tick step by step. Lines and players
  // without storage give silence from their ticks.
  float sample(HeaderSnd& player, float amplitude) {
    R& v = self();
    player.tick();
    const float x = excited(amplitude, player.lastOutput);
    const float y = combed(x, v.comb.tick(x));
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

  // The excitation e = amplitude * player, rounded to a float: the float
  // product (lanes::product). A non-finite amplitude must not settle in the
  // comb: its excitation is silence instead.
  static float excited(float amplitude, float played) { return lanes::finiteOrZero(lanes::product(amplitude, played)); }

  // y = e - comb(e), from the excitation and the comb's output, rounded to a
  // float: the float difference (lanes::difference); one sample, or lanes of
  // them.
  template <class Floats>
  __attribute__((always_inline)) static Floats combed(const Floats& x, const Floats& combOutput) {
    return lanes::difference(x, combOutput);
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

#include "mandolin/MandolinVoiceSchedule.h"
