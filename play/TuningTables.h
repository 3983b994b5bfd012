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
// frequency, the bow position and velocity that sound it, and the gain.
constexpr int kBowedLowestNote = 40;
constexpr int kBowedHighestNote = 88;
constexpr int kBowedNoteCount = kBowedHighestNote - kBowedLowestNote + 1;

struct BowedNote {
  float ratio;  // frequency inlet / the note's frequency
  float bowPosition;
  float bowVelocity;
  float gain;
};

struct BowedRate {
  double sampleRate;
  BowedNote notes[kBowedNoteCount];
};

extern const BowedRate kBowedRates[];
extern const int kBowedRateCount;

}  // namespace play::tables
