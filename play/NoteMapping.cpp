// The note mappings of mandolin~, bowed~ and dripple~ (see NoteMapping.h).
#include "play/NoteMapping.h"

#include <math.h>

#include "facts/InstrumentFacts.h"
#include "play/NoteTuning.h"
#include "play/OutputStage.h"

namespace play {
namespace {

constexpr double kPi = 3.141592653589793;

constexpr double kA4Note = 69.0;
constexpr double kA4Hz = 440.0;
// A note's frequency stays below a quarter of the sample rate (a period of
// four samples). The facts table's upper end (2 kHz) is where a patch plays
// them, not a limit: the top notes in tune ask for more.
constexpr double kHighestFrequencyRatio = 0.25;
// A released mandolin~ string falls 60 dB in this time.
constexpr double kMuteSeconds = 0.04;
// mandolin~'s loop gain is its damping plus this much per hertz of its
// frequency inlet (the object's own rule: higher strings ring a little
// longer), held within 0.99999.
constexpr double kMandolinGainPerHertz = 0.000005;
constexpr double kMandolinLargestGain = 0.99999;
// The rate mandolin~'s pluck tables were recorded for: an excitation rate
// of 1 plays them at this speed.
constexpr double kExcitationTableRate = 44100.0;
// A softer pluck is a slower one: the pick leaves the string later, and its
// transient has less treble. The pluck table plays this much slower at
// velocity 1 than at 127 (the port's own speed): an octave, in equal
// ratios between.
constexpr double kSoftestPluckRate = 0.5;
// Full pressure on a held mandolin~ note mutes it with the palm: its decay
// falls to this (or stays at the decay port's, if shorter).
constexpr double kPalmMuteSeconds = 0.25;
// CC 74 at 0 or 127 moves the next pluck this far along the string (0 .. 1)
// from the port's position: up toward the bridge, brighter.
constexpr double kTimbrePositionSpan = 0.3;
constexpr double kLowestPluckPosition = 0.05;  // nearer the bridge the comb takes almost everything
// Full pressure on a bowed~ note raises it this much after the voice (its
// bow force within the tuned range does the rest): the -6 dB a clean
// note keeps below its level, used up.
constexpr double kPressureSwellDb = 6.0;
// A harder bowed stroke is brighter: after the voice a softer one's
// partials fall, from kToneCornerHarmonic times its frequency up, by
// kSoftestToneDb at velocity 1 and as the square of its distance from 127
// between (velocity 127 is the object's own tone; 100, some 0.8 dB less
// treble). The bow itself does not brighten it: within the ranges that
// keep every note in tune a faster bow or one nearer the bridge moves the
// spectral centroid by -15 .. +10 % from note to note, with no direction.
constexpr double kSoftestToneDb = -18.0;
constexpr double kToneCornerHarmonic = 4.0;

double inRange(double value, double lo, double hi, double fallback) {
  if (value != value) return fallback;
  if (value < lo) return lo;
  if (value > hi) return hi;
  return value;
}

// What the note mappings share: the inlets by name, the frequency range.
class Mapping : public NoteMapping {
 protected:
  Mapping(const char* stem, double sampleRate) : facts_(facts::byStem(stem)), sampleRate_(sampleRate) {
    frequencyInlet_ = facts_.inlet("frequency");
  }
  // The inlet frequency for `hz`: at least the objects' lowest useful one.
  float inletFrequency(double hz) const {
    return static_cast<float>(
        inRange(hz, facts_.inlets[frequencyInlet_].lo, kHighestFrequencyRatio * sampleRate_, kA4Hz));
  }
  // The note in the tuning's terms: its pitch in the player's scale, bent,
  // with the frequency port as the pitch of A4 (every note moves with it),
  // and its frequency.
  double tunedNote(const NoteState& n, const PortValues& p) const {
    return n.pitch + n.bend + 12.0 * log2(p.inlet[frequencyInlet_] / kA4Hz);
  }
  double equalHz(const NoteState& n, const PortValues& p) const {
    return p.inlet[frequencyInlet_] * exp2((n.pitch + n.bend - kA4Note) / 12.0);
  }

  const facts::Instrument& facts_;
  double sampleRate_;
  int frequencyInlet_ = -1;
};

}  // namespace

double mandolinDamping(double seconds, double inletHz, double sampleRate) {
  if (!(inletHz > 0.0) || !(sampleRate > 0.0)) return 0.0;
  // The loop is one sample longer than the period the inlet asks for; its
  // gain per trip is the damping's gain times the loop filter's (a mean of
  // two samples: cos(pi f / sr) at the loop's own frequency f).
  const double loop = sampleRate / inletHz + 1.0;
  const double perTrip = seconds > 0.0 ? pow(10.0, -3.0 * loop / (seconds * sampleRate)) : 0.0;
  const double gain = perTrip / cos(kPi / loop);
  const double damping = gain - inletHz * kMandolinGainPerHertz;
  return inRange(damping, 0.0, 1.0, 0.0);
}

double mandolinLongestDecay(double inletHz, double sampleRate) {
  const double loop = sampleRate / inletHz + 1.0;
  return -3.0 * loop / (sampleRate * log10(kMandolinLargestGain * cos(kPi / loop)));
}

double bowedTunedFactor(const facts::Control& c, double value) {
  if (!(c.tunedHi > 0.0)) return 1.0;
  value = inRange(value, c.lo, c.hi, c.value);
  if (value < c.value) return c.tunedLo + (1.0 - c.tunedLo) * (value - c.lo) / (c.value - c.lo);
  return 1.0 + (c.tunedHi - 1.0) * (value - c.value) / (c.hi - c.value);
}

double bowedTunedOffset(const facts::Control& c, double value) {
  if (!(c.tunedHi > 0.0)) return 0.0;
  value = inRange(value, c.lo, c.hi, c.value);
  if (value < c.value) return (value - c.value) / (c.value - c.lo);
  return (value - c.value) / (c.hi - c.value);
}

double bowedTunedFactorAt(const facts::Control& c, double offset) {
  if (!(c.tunedHi > 0.0)) return 1.0;
  offset = inRange(offset, -1.0, 1.0, 0.0);
  return offset < 0.0 ? 1.0 + (1.0 - c.tunedLo) * offset : 1.0 + (c.tunedHi - 1.0) * offset;
}

double vibratoDepthFor(double cents) { return exp2(inRange(cents, 0.0, 1200.0, 0.0) / 1200.0) - 1.0; }

namespace {

class MandolinMapping final : public Mapping {
 public:
  explicit MandolinMapping(double sampleRate) : Mapping("mandolin", sampleRate) {
    amplitudeInlet_ = facts_.inlet("pluck amplitude");
    positionInlet_ = facts_.inlet("pluck position");
    dampingInlet_ = facts_.inlet("damping");
    excitationInlet_ = facts_.inlet("excitation rate");
  }
  bool bangs() const override { return true; }
  NoteLevel map(const NoteState& n, const PortValues& p, const Controllers&, float* inlets) const override {
    const MandolinSetting s = mandolinSetting(tunedNote(n, p), sampleRate_);
    const float frequency = inletFrequency(n.tuning ? s.frequency : static_cast<float>(equalHz(n, p)));
    inlets[amplitudeInlet_] = p.inlet[amplitudeInlet_] * velocityGain(n.velocity) * n.stroke;
    // CC 74 moves where the next pluck (or tremolo stroke) takes the string.
    inlets[positionInlet_] = static_cast<float>(inRange(p.inlet[positionInlet_] - kTimbrePositionSpan * n.timbre,
                                                        kLowestPluckPosition, 1.0, p.inlet[positionInlet_]));
    // The damping inlet's port is the decay in seconds; pressure mutes a
    // held string toward kPalmMuteSeconds, and a released one falls 60 dB
    // within kMuteSeconds (or its own decay, if shorter).
    double decay = p.inlet[dampingInlet_];
    if (n.pressure > 0.0f && decay > kPalmMuteSeconds) decay *= pow(kPalmMuteSeconds / decay, n.pressure);
    if (!n.sounding && decay > kMuteSeconds) decay = kMuteSeconds;
    inlets[dampingInlet_] = static_cast<float>(mandolinDamping(decay, frequency, sampleRate_));
    // The pluck table plays per sample: at its own speed whatever the rate,
    // slower for a softer pluck.
    const int velocity = n.velocity < 1 ? 1 : (n.velocity > 127 ? 127 : n.velocity);
    const double softness = pow(kSoftestPluckRate, (127.0 - velocity) / 126.0);
    inlets[excitationInlet_] = static_cast<float>(static_cast<double>(p.inlet[excitationInlet_]) * softness *
                                                  kExcitationTableRate / sampleRate_);
    inlets[frequencyInlet_] = frequency;
    return {s.gain, 1.0f};
  }

 private:
  int amplitudeInlet_ = -1, positionInlet_ = -1, dampingInlet_ = -1, excitationInlet_ = -1;
};

class BowedMapping final : public Mapping {
 public:
  explicit BowedMapping(double sampleRate) : Mapping("bowed", sampleRate) {
    bowSlopeInlet_ = facts_.inlet("bow slope");
    bowPositionInlet_ = facts_.inlet("bow position");
    bowVelocityInlet_ = facts_.inlet("bow velocity");
    depthInlet_ = facts_.inlet("vibrato depth");
    positionControl_ = facts_.controlOf(bowPositionInlet_);
    velocityControl_ = facts_.controlOf(bowVelocityInlet_);
  }
  bool bangs() const override { return false; }
  NoteLevel map(const NoteState& n, const PortValues& p, const Controllers& c, float* inlets) const override {
    // The note's regime is the nearest calibrated note's: a bend, the A4
    // port and a tuning's pitch between the keys move its frequency along
    // that regime's measured multiples, and keep its bow.
    const double target = tunedNote(n, p);
    const double played = nearbyint(target - n.bend);
    const BowedSetting s = bowedBentSetting(played, target, sampleRate_);
    inlets[frequencyInlet_] = inletFrequency(n.tuning ? s.frequency : static_cast<float>(equalHz(n, p)));
    // With tuning on the bow ports move each note's calibrated setting, by
    // a factor within what keeps every note in tune, and so does the
    // playing: CC 74 moves the bow, pressure bows faster. Their offsets add
    // to the port's and stay within its tuned range. (The velocity does
    // not move them: at velocity 110 a position offset of 0.7 took bent
    // notes out of their regimes, by up to 3 semitones; and a bow moved
    // within the tuned ranges is louder or quieter, not brighter: see
    // kSoftestToneDb.)
    // The bow starts on the note's calibrated setting, where its regime is
    // known to form: the string's regime at the first stroke changes with
    // the bow's place and speed by as little as a per cent, while a string
    // that sounds keeps its regime as they move.
    if (n.tuning) {
      const double position =
          n.settled ? bowedTunedOffset(*positionControl_, p.inlet[bowPositionInlet_]) + n.timbre : 0.0;
      inlets[bowPositionInlet_] = tunedInlet(bowPositionInlet_, s.bowPosition, *positionControl_, position);
    }
    const double speed =
        n.settled || !n.tuning ? bowedTunedOffset(*velocityControl_, p.inlet[bowVelocityInlet_]) + n.pressure : 0.0;
    const float bow =
        n.tuning ? tunedInlet(bowVelocityInlet_, s.bowVelocity, *velocityControl_, speed) : p.inlet[bowVelocityInlet_];
    inlets[bowVelocityInlet_] = n.sounding ? bow : static_cast<float>(bow * (1.0 - n.lifted));
    // A released note lifts the bow: at velocity 0 alone the bow holds the
    // string still (some 45 dB down within 5 ms, a click), while at the
    // friction curve's steepest slope it barely touches it and the string
    // rings on its own losses. The slope rises to that as the release goes
    // on, since a step all at once kicks the string up by as much as 5 dB.
    if (!n.sounding) {
      const double from = p.inlet[bowSlopeInlet_];
      inlets[bowSlopeInlet_] = static_cast<float>(from + (facts_.inlets[bowSlopeInlet_].hi - from) * n.lifted);
    }
    // The depth port is in cents, reached at full wheel.
    inlets[depthInlet_] = static_cast<float>(vibratoDepthFor(static_cast<double>(p.inlet[depthInlet_]) * c.wheel));
    const float swell = n.pressure > 0.0f ? decibelsToGain(kPressureSwellDb * n.pressure) : 1.0f;
    // The note's tone follows its key's pitch, not its bend: it stays as
    // it starts.
    const int velocity = n.velocity < 1 ? 1 : (n.velocity > 127 ? 127 : n.velocity);
    const double softness = (127.0 - velocity) / 126.0;
    const double keyHz = p.inlet[frequencyInlet_] * exp2((n.pitch - kA4Note) / 12.0);
    return {s.gain, velocityGain(n.velocity) * swell, static_cast<float>(kSoftestToneDb * softness * softness),
            static_cast<float>(kToneCornerHarmonic * keyHz)};
  }

 private:
  float tunedInlet(int i, float calibrated, const facts::Control& c, double offset) const {
    return static_cast<float>(
        inRange(calibrated * bowedTunedFactorAt(c, offset), facts_.inlets[i].lo, facts_.inlets[i].hi, calibrated));
  }

  int bowSlopeInlet_ = -1, bowPositionInlet_ = -1, bowVelocityInlet_ = -1, depthInlet_ = -1;
  const facts::Control* positionControl_ = nullptr;
  const facts::Control* velocityControl_ = nullptr;
};

// dripple~ has no notes: its one voice plays the ports as they are.
class DrippleMapping final : public NoteMapping {
 public:
  bool bangs() const override { return false; }
  NoteLevel map(const NoteState&, const PortValues&, const Controllers&, float*) const override { return {}; }
};

}  // namespace

std::unique_ptr<NoteMapping> makeNoteMapping(Instrument instrument, double sampleRate) {
  switch (instrument) {
    case Instrument::kMandolin: return std::make_unique<MandolinMapping>(sampleRate);
    case Instrument::kBowed: return std::make_unique<BowedMapping>(sampleRate);
    default: return std::make_unique<DrippleMapping>();
  }
}

}  // namespace play
