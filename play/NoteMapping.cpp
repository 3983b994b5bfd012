// The note mappings of mandolin~, bowed~ and dripple~ (see NoteMapping.h).
#include "play/NoteMapping.h"

#include <math.h>

#include "facts/InstrumentFacts.h"
#include "play/NoteTuning.h"
#include "play/OutputStage.h"

namespace play {
namespace {

constexpr double kA4Note = 69.0;
constexpr double kA4Hz = 440.0;
// A note's frequency stays below a quarter of the sample rate (a period of
// four samples). The facts table's upper end (2 kHz) is where a patch plays
// them, not a limit: the top notes in tune ask for more.
constexpr double kHighestFrequencyRatio = 0.25;
// A released mandolin~ string falls 60 dB in this time.
constexpr double kMuteSeconds = 0.04;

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

class MandolinMapping final : public Mapping {
 public:
  explicit MandolinMapping(double sampleRate) : Mapping("mandolin", sampleRate) {
    amplitudeInlet_ = facts_.inlet("pluck amplitude");
    dampingInlet_ = facts_.inlet("damping");
  }
  bool bangs() const override { return true; }
  NoteLevel map(const NoteState& n, const PortValues& p, const Controllers&, float* inlets) const override {
    const MandolinSetting s = mandolinSetting(tunedNote(n, p), sampleRate_);
    const float frequency = n.tuning ? s.frequency : static_cast<float>(equalHz(n, p));
    inlets[amplitudeInlet_] = p.inlet[amplitudeInlet_] * velocityGain(n.velocity);
    if (!n.sounding) {
      // A released string falls 60 dB within kMuteSeconds: its loop gain
      // per period to the power of the periods in that time is 1/1000.
      const double muted = pow(10.0, -3.0 / (kMuteSeconds * frequency));
      if (muted < p.inlet[dampingInlet_]) inlets[dampingInlet_] = static_cast<float>(muted);
    }
    inlets[frequencyInlet_] = inletFrequency(frequency);
    return {s.gain, 1.0f};
  }

 private:
  int amplitudeInlet_ = -1, dampingInlet_ = -1;
};

class BowedMapping final : public Mapping {
 public:
  explicit BowedMapping(double sampleRate) : Mapping("bowed", sampleRate) {
    bowSlopeInlet_ = facts_.inlet("bow slope");
    bowPositionInlet_ = facts_.inlet("bow position");
    bowVelocityInlet_ = facts_.inlet("bow velocity");
    depthInlet_ = facts_.inlet("vibrato depth");
  }
  bool bangs() const override { return false; }
  NoteLevel map(const NoteState& n, const PortValues& p, const Controllers& c, float* inlets) const override {
    const BowedSetting s = bowedSetting(tunedNote(n, p), sampleRate_);
    inlets[frequencyInlet_] = inletFrequency(n.tuning ? s.frequency : static_cast<float>(equalHz(n, p)));
    if (n.tuning) inlets[bowPositionInlet_] = s.bowPosition;
    const float bow = n.tuning ? s.bowVelocity : p.inlet[bowVelocityInlet_];
    inlets[bowVelocityInlet_] = n.sounding ? bow : 0.0f;
    // A released note lifts the bow: at velocity 0 alone the bow holds the
    // string still (some 45 dB down within 5 ms, a click), while at the
    // friction curve's steepest slope it barely touches it and the string
    // rings on its own losses. The slope rises to that as the release goes
    // on, since a step all at once kicks the string up by as much as 5 dB.
    if (!n.sounding) {
      const double from = p.inlet[bowSlopeInlet_];
      inlets[bowSlopeInlet_] = static_cast<float>(from + (facts_.inlets[bowSlopeInlet_].hi - from) * n.lifted);
    }
    inlets[depthInlet_] = p.inlet[depthInlet_] * c.wheel;
    return {s.gain, velocityGain(n.velocity)};
  }

 private:
  int bowSlopeInlet_ = -1, bowPositionInlet_ = -1, bowVelocityInlet_ = -1, depthInlet_ = -1;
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
