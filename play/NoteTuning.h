// NoteTuning: what a MIDI note asks of mandolin~'s and bowed~'s inlets so
// that it sounds at its equal-tempered pitch (A4 = MIDI 69 = 440 Hz), and
// the gain after the voice that brings a velocity-127 note to about -3 dBFS
// peak at the plug-ins' default ports.
//
// Both are calibrated for a note started on a silent voice (new, or rung
// out), with the inlets set at the note's frame and every other inlet at
// the plug-in defaults (mandolin~: pluck amplitude 1, position 0.4, damping
// 0.99, detune 0.995, excitation rate 1, mic 0; bowed~: slope 0.5, vibrato
// depth 0).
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

BowedSetting bowedSetting(double note, double sampleRate);

}  // namespace play
