// The measured tables behind NoteTuning, each written by a generator in
// tools/ from maxhost renders (see the top of each table's source file).
#pragma once

namespace play::tables {

// mandolin~: the gain per note that brings a velocity-127 pluck to about
// -3 dBFS peak at the default ports, and below -1 dBFS with any
// excitation table and pluck position.
constexpr int kMandolinLowestNote = 24;
constexpr int kMandolinHighestNote = 108;
constexpr int kMandolinNoteCount = kMandolinHighestNote - kMandolinLowestNote + 1;

struct MandolinRate {
  double sampleRate;
  float gain[kMandolinNoteCount];
};

extern const MandolinRate kMandolinRates[];
extern const int kMandolinRateCount;

// bowed~: per note, the frequency inlet as a multiple of the note's
// frequency, the bow position and velocity that sound it, the gain, and the
// inlet as a multiple of the bent note's frequency that sounds the note bent
// by each of kBowedBends semitones on the sounding string with the same bow
// (the string stays in its regime, whose multiple drifts a little along the
// bend).
constexpr int kBowedLowestNote = 40;
constexpr int kBowedHighestNote = 88;
constexpr int kBowedNoteCount = kBowedHighestNote - kBowedLowestNote + 1;

constexpr int kBowedBendCount = 4;
constexpr double kBowedBends[kBowedBendCount] = {-2.0, -1.0, 1.0, 2.0};

struct BowedNote {
  float ratio;  // frequency inlet / the note's frequency
  float bowPosition;
  float bowVelocity;
  float gain;
  float bent[kBowedBendCount];  // frequency inlet / the bent note's frequency
};

struct BowedRate {
  double sampleRate;
  BowedNote notes[kBowedNoteCount];
};

extern const BowedRate kBowedRates[];
extern const int kBowedRateCount;

}  // namespace play::tables
