// The bowed~ object: six inlets (bow slope, bow position, bow velocity,
// vibrato frequency, vibrato depth, string frequency) driving a BowedVoice,
// one signal outlet carrying its output.
#pragma once

#include <stdint.h>

#include "bowed/BowedVoice.h"
#include "host/MaxAPI.h"
#include "host/SharedValue.h"
#include "host/SignalObjectFrame.h"

struct BowedObject {
  static constexpr int kInlets = 6;
  static constexpr int kOutlets = 1;

  enum Inlet : int { kBowSlope, kBowPosition, kBowVelocity, kVibratoFrequency, kVibratoDepth, kFrequency };
  static constexpr float kDefaults[kInlets] = {0.5f, 0.15f, 0.5f, 0.5f, 0.05f, 440.0f};
  static constexpr const char* kGreeting = "scritch, scritch, SCRITCH...";

  SignalObjectHeader header;
  float storedValue[kInlets];  // shared with the float handler
  float lastAppliedFrequency;
  int16_t connected[kInlets];  // shared with "dsp"
  float sampleRate;            // the frame's copy; the voice keeps its own
  float inverseSampleRate;
  BowedVoice voice;

  void construct() {
    for (int i = 0; i < kInlets; ++i) storeShared(storedValue[i], kDefaults[i]);
    const float frequency = loadShared(storedValue[kFrequency]);
    voice.init(sampleRate, frequency);
    lastAppliedFrequency = frequency;
    post(kGreeting);
  }

  void storeNumber(int inlet, double value) { storeShared(storedValue[inlet], static_cast<float>(value)); }
  float storedControl(int inlet) const { return loadShared(storedValue[inlet]); }

  void dspRecompute() { voice.setSampleRate(sampleRate); }

  // The frequency goes first, so a position that changed in the same vector
  // is set again from the new base delay.
  void perform(const float* v, float* const* outlets, int n) {
    if (changed(v[kFrequency], lastAppliedFrequency)) {
      voice.setFrequency(v[kFrequency]);
      lastAppliedFrequency = v[kFrequency];
    }
    voice.setBowSlope(v[kBowSlope]);
    voice.setVibratoFrequency(v[kVibratoFrequency]);
    if (changed(v[kBowPosition], voice.bowPosition)) voice.setBowPosition(v[kBowPosition]);
    voice.process(BowedVoice::Controls{v[kBowVelocity], v[kVibratoDepth]}, outlets[0], n);
  }

  void release() { voice.release(); }
};
