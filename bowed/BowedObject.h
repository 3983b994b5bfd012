// The bowed~ object: six inlets (bow slope, bow position, bow velocity,
// vibrato frequency, vibrato depth, string frequency) driving a BowedVoice,
// one signal outlet carrying its output.
#pragma once

#include <stdint.h>

#include "bowed/BowedVoice.h"
#include "bowed/BowedVoiceGroup.h"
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

  // Inlined, as the voice's process is (BowedVoiceSchedule.h): the group's
  // code beside it would otherwise leave it out of line.
  __attribute__((always_inline)) void perform(const float* v, float* const* outlets, int n) {
    voice.process(applied(v), outlets[0], n);
  }

  // Several instances' vectors at once: each one's controls applied as its
  // perform applies them, then their samples computed together
  // (BowedVoiceGroup), the same samples and state as perform on each.
  static void performTogether(BowedObject* const* objects, const float (*v)[kInlets], float* const (*outlets)[kOutlets],
                              int count, int n) {
    constexpr int kMost = SignalObjectFrame<BowedObject>::kTogether;
    BowedVoice* voices[kMost];
    BowedVoice::Controls controls[kMost];
    float* out[kMost];
    for (int q = 0; q < count; ++q) {
      voices[q] = &objects[q]->voice;
      controls[q] = objects[q]->applied(v[q]);
      out[q] = outlets[q][0];
    }
    BowedVoiceGroup::process(voices, controls, out, count, n);
  }

  // What perform does with the inlets' values before the samples: the
  // changes they make, and the controls the samples then take. The
  // frequency goes first, so a position that changed in the same vector is
  // set again from the new base delay.
  __attribute__((always_inline)) BowedVoice::Controls applied(const float* v) {
    if (changed(v[kFrequency], lastAppliedFrequency)) {
      voice.setFrequency(v[kFrequency]);
      lastAppliedFrequency = v[kFrequency];
    }
    voice.setBowSlope(v[kBowSlope]);
    voice.setVibratoFrequency(v[kVibratoFrequency]);
    if (changed(v[kBowPosition], voice.bowPosition)) voice.setBowPosition(v[kBowPosition]);
    return BowedVoice::Controls{v[kBowVelocity], v[kVibratoDepth]};
  }

  void release() { voice.release(); }
};
