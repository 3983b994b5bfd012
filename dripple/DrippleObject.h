// The dripple~ object: stereo water drops from four inlets (drop density,
// base frequency, spacing, spread), each drop panned at random between the
// left and right outlets.
#pragma once

#include <stdint.h>

#include "dripple/DropRandom.h"
#include "dripple/DropResonator.h"
#include "dripple/WaterDropVoice.h"
#include "host/MaxAPI.h"

// The instance record. Its fields follow the instrument's description, the
// model's with the inlet controls among them, the random state and the bang
// count last; nothing depends on that order but the header's place first.
struct DrippleObject : WaterDropVoice<DrippleObject> {
  static constexpr int kInlets = 4;
  static constexpr int kOutlets = 2;
  static constexpr bool kIntHandler = true;
  // "seed N": restarts this instance's random source from N, so that several
  // instances in one patch make different rain.
  static constexpr const char* kListMessage = "seed";

  enum Inlet { kDensityInlet = 0, kBaseInlet = 1, kSpacingInlet = 2, kSpreadInlet = 3 };

  static constexpr float kDefaultBaseFrequency = 500.0f;
  // Inlets 2 and 3 start at 0.9 while the model starts at 0.25: the model
  // keeps 0.25 until a value other than 0.9 arrives.
  static constexpr float kDefaultShapeInput = 0.9f;
  static constexpr float kDefaultGain = 0.76f;
  static constexpr double kDensityAmplitudeScale = 30.0;

  SignalObjectHeader header;
  DropResonator resonators[kResonators];
  float energy;
  float amplitude[kResonators];
  float energyDecay;
  float frequency[kResonators];  // Hz
  int32_t dropDensity;           // also inlet 0's stored value
  float spacingInput;            // inlet 2's stored value
  float spreadInput;             // inlet 3's stored value
  float baseFrequency;           // Hz; also inlet 1's stored value
  float spacing;
  float spread;
  int32_t densityApplied;
  float baseApplied;
  float spacingApplied;
  float spreadApplied;
  float history[kResonators];
  int16_t connected[kInlets];
  float leftGain;
  float rightGain;
  float sampleRate;
  float inverseSampleRate;
  DropRandom random;
  uint32_t clearRequests;  // bangs so far (written by the handler)
  uint32_t clearsDone;     // bangs the audio thread has applied
  // A pending "seed": kSeedPending plus the seed in the low 32 bits, or 0.
  // Taken once per vector, so the random source only ever changes between
  // vectors, on the audio thread.
  uint64_t seedRequest;

  void construct();
  void storeNumber(int inlet, double value);
  float storedControl(int inlet) const;
  void bang();
  void listMessage(int16_t count, const Atom* atoms);
  void perform(const float* v, float* const* outlets, int n);

  // Inlet 0 as an integer density: truncated toward zero, with values
  // beyond the 32-bit range (and the infinities) saturated to its ends.
  static int32_t densityFromNumber(double value);
  static constexpr uint64_t kSeedPending = uint64_t{1} << 32;
  // The change rule of inlet 0 for a sampled value that differs from the
  // one applied.
  void applyDensity(float value);
};
