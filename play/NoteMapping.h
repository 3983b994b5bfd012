// NoteMapping: what one sounding note asks of its object's inlets, one
// mapping per instrument behind one interface. The Player owns the voices
// and their timing; a mapping only turns a note, the ports and the
// controllers into inlet values and a level after the voice.
//
// Every call takes bounded time, allocates nothing and gives finite values
// for any input.
#pragma once

#include <memory>

#include "facts/InstrumentFacts.h"
#include "play/PortValues.h"

namespace play {

// mandolin~'s damping inlet for a decay of `seconds` (the time its
// fundamental falls 60 dB) at the frequency inlet `inletHz`: the loop gain
// per trip that falls so, over the loop filter's loss at the loop's own
// frequency. Within the inlet's 0 .. 1; beyond mandolinLongestDecay() the
// string's own losses cap it.
double mandolinDamping(double seconds, double inletHz, double sampleRate);
double mandolinLongestDecay(double inletHz, double sampleRate);

// The factor on a note's calibrated inlet value from control `c` (with
// tuning on): c.tunedLo at c.lo, 1 at the default, c.tunedHi at c.hi,
// linear on either side; 1 for a control without a tuned range.
double bowedTunedFactor(const facts::Control& c, double value);

// bowed~'s vibrato depth inlet (a fraction of its loop delay) for a swing
// of `cents` in frequency: the loop's delay at 1 + depth is `cents` flat.
double vibratoDepthFor(double cents);

// The offset on a tuned control's factor, in [-1, 1]: -1 at c.lo, 0 at
// the default, 1 at c.hi (linear on either side). Expression adds to it,
// within [-1, 1], so the sum stays within the tuned range.
double bowedTunedOffset(const facts::Control& c, double value);
// The factor at such an offset (held within [-1, 1]).
double bowedTunedFactorAt(const facts::Control& c, double offset);

// A note as its voice plays it.
struct NoteState {
  int note = 69;
  // The key's pitch in the player's tuning at the note-on (play/Scale.h), an
  // equal-tempered note number at A4 = 440, fractional; the A4 port and the
  // bend move it.
  double pitch = 69.0;
  double bend = 0.0;  // semitones: its channel's bend (MPE: its own)
  int velocity = 127;
  float pressure = 0.0f;  // 0 .. 1: its aftertouch (poly or its channel's)
  float timbre = 0.0f;    // -1 .. 1: CC 74 (64 at rest)
  float stroke = 1.0f;    // mandolin~ tremolo: this stroke's level on the pluck
  bool sounding = true;   // the key or the pedal holds it; false once released
  double lifted = 0.0;    // 0 .. 1: how far its release has gone
  bool tuning = true;     // the tuning port as it was at the note-on
  bool clean = true;      // the clean port as it was at the note-on (its per-note level)
  // A bowed string's regime has formed (some 30 ms after the note-on): the
  // bow may move from the note's calibrated setting only from then on.
  bool settled = true;
};

// The channel's controllers, at rest by default.
struct Controllers {
  float wheel = 0.0f;  // modulation wheel, 0 .. 1
};

// The level after the voice: `tuned` (the per-note level that evens out the
// notes) applies when the output is clean; `velocity` always. And its tone:
// a high shelf of `toneDb` from `toneHz` up (0 dB: none).
struct NoteLevel {
  float tuned = 1.0f;
  float velocity = 1.0f;
  float toneDb = 0.0f;
  float toneHz = 0.0f;
};

class NoteMapping {
 public:
  virtual ~NoteMapping() = default;
  // Every inlet value of the voice (`inlets` holds one per object inlet,
  // the ports' values on entry, in range); returns its level.
  virtual NoteLevel map(const NoteState& note, const PortValues& ports, const Controllers& controllers,
                        float* inlets) const = 0;
  // True if a note starts with a bang (a pluck).
  virtual bool bangs() const = 0;
};

// The mapping of `instrument` at `sampleRate`, its inlets numbered as the
// facts table numbers them.
std::unique_ptr<NoteMapping> makeNoteMapping(Instrument instrument, double sampleRate);

}  // namespace play
