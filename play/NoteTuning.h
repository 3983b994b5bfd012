// NoteTuning: what a MIDI note asks of mandolin~'s and bowed~'s inlets so
// that it sounds at its equal-tempered pitch (A4 = MIDI 69 = 440 Hz), and
// the gain after the voice that brings a velocity-127 note to about -3 dBFS
// peak at the plug-ins' default ports.
//
// Both are calibrated for a note started on a voice in a fresh instance's
// state, with the inlets set at the note's frame and every other inlet at
// the plug-in defaults (mandolin~: pluck amplitude 1, position 0.4, damping
// 0.99, detune 0.995, excitation rate 1, mic 0; bowed~: slope 0.5, vibrato
// at 5 Hz, held in tune with vibrato depths up to 100 cents).
//
// Every function here takes bounded time, allocates nothing and gives
// finite values for any input (a NaN note plays as MIDI 69; notes are held
// within 0 .. 127 plus bend, sample rates within 8 kHz .. 384 kHz).
#pragma once

namespace play {

// MIDI note number (fractional with pitch bend) to Hz, equal-tempered, A4 = 440.
double equalTemperedHz(double note);

struct MandolinSetting {
  float frequency;  // for the frequency inlet, Hz
  float gain;       // linear, after the voice
};

MandolinSetting mandolinSetting(double note, double sampleRate);

struct BowedSetting {
  float frequency;    // for the frequency inlet, Hz
  float bowPosition;  // for the bow position inlet
  float bowVelocity;  // for the bow velocity inlet
  float gain;         // linear, after the voice
};

// bowed~ for a note played unbent: bowedBentSetting(note, note, sampleRate).
BowedSetting bowedSetting(double note, double sampleRate);

// bowed~ for a sounding note bent from `playedNote` to `bentNote` (MIDI
// numbers; the bend is their difference). The bow position, velocity and
// gain stay those of the played note, so the string stays in the regime it
// started in; the frequency is the bent note's times that regime's multiple
// inlet / sounding, measured with the bend applied on the sounding note at
// -2, -1, +1 and +2 semitones and interpolated linearly in the bend between
// those and the unbent note (beyond 2 semitones either way the end multiple
// holds). The played note's setting is its nearest calibrated note's, as in
// bowedSetting. Call it whenever the bend or the note changes; the bow
// inlets need not be sent again while the played note is the same.
BowedSetting bowedBentSetting(double playedNote, double bentNote, double sampleRate);

}  // namespace play
