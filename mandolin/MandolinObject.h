// mandolin~: the plucked two-string instrument object. Six inlets (pluck
// amplitude, pluck position, damping, detune, excitation rate, frequency),
// one signal outlet; bang plucks, "mic N" picks excitation table N mod 12.
#pragma once

#include <math.h>
#include <stdint.h>

#include <bit>

#include "host/MaxAPI.h"
#include "host/MaxAudio.h"
#include "host/SharedValue.h"
#include "host/SignalObjectFrame.h"
#include "mandolin/MandolinVoice.h"
#include "mandolin/MandolinVoiceGroup.h"

struct MandolinObject : MandolinVoice<MandolinObject> {
  static constexpr int kInlets = 6;
  static constexpr int kOutlets = 1;
  static constexpr const char* kListMessage = "mic";
  static constexpr float kDefaultFrequency = 440.0f;
  static constexpr int32_t kFirstInletText = 1;
  static constexpr int32_t kFirstOutletText = 7;

  SignalObjectHeader header;
  // Stored numbers of inlets 0 .. 5. Inlets 0, 1 and 3 are the voice's own
  // parameters: a number there sets the voice at once.
  float pluckAmplitude;
  float pluckPosition;
  float damping;
  float detune;
  float excitationRate;
  float frequencyInput;
  int32_t mic;  // excitation player in use, 0 .. 11
  float lastAppliedFrequency;
  float lastAppliedDetune;
  int16_t connected[kInlets];
  DlineA string1;
  DlineA string2;
  LinearDelay comb;
  HeaderSnd players[kPlayerCount];
  OneZeroFilter filter1;
  OneZeroFilter filter2;
  float loopGain;
  float dampingBase;
  float frequency;
  float loopLength;
  int16_t pluckRequested;
  int32_t pluckCountdown;
  float sampleRate;
  float inverseSampleRate;

  void construct() {
    setDefaults();
    storeShared(frequencyInput, kDefaultFrequency);
    storeShared(pluckRequested, 0);
    create(loadShared(frequencyInput));
    lastAppliedFrequency = loadShared(frequencyInput);
    lastAppliedDetune = loadShared(detune);
    post("if you believe the mandolin is linear, i've got another one for ya...");
  }

  float* storedField(int inlet) {
    switch (inlet) {
      case 0: return &pluckAmplitude;
      case 1: return &pluckPosition;
      case 2: return &damping;
      case 3: return &detune;
      case 4: return &excitationRate;
      default: return &frequencyInput;
    }
  }

  void storeNumber(int inlet, double value) { storeShared(*storedField(inlet), static_cast<float>(value)); }
  float storedControl(int inlet) { return loadShared(*storedField(inlet)); }

  void bang() { storeShared(pluckRequested, 1); }

  void assist(int32_t kind, int32_t number, char* text) {
    assist_string(kAssistStringList, kind, number, kFirstInletText, kFirstOutletText, text);
  }

  // "mic": each number selects a player (its value toward zero, modulo 12,
  // negative ones counted back from 11) and prints itself; the last wins.
  void listMessage(int16_t count, const Atom* atoms) {
    for (int16_t a = 0; a < count; ++a) {
      int32_t number;
      if (atoms[a].type == kAtomInt) {
        number = atoms[a].value.integer;
      } else if (atoms[a].type == kAtomFloat) {
        const float value = atoms[a].value.number;
        if (!isfinite(value)) continue;  // names no player
        number = saturatingTruncate(value);
      } else {
        continue;
      }
      int32_t selected = number % kPlayerCount;
      if (selected < 0) selected += kPlayerCount;
      storeShared(mic, selected);
      post("mando: setting mic: %d", number);
    }
  }

  void perform(const float* v, float* const* outlets, int n) { process(applied(v), outlets[0], n); }

  // Several instances' vectors at once: each one's controls applied as its
  // perform applies them, then their string loops side by side
  // (MandolinVoiceGroup), the same samples and state as perform on each.
  static void performTogether(MandolinObject* const* objects, const float (*v)[kInlets],
                              float* const (*outlets)[kOutlets], int count, int n) {
    constexpr int kMost = SignalObjectFrame<MandolinObject>::kTogether;
    Controls controls[kMost];
    float* out[kMost];
    for (int q = 0; q < count; ++q) {
      controls[q] = objects[q]->applied(v[q]);
      out[q] = outlets[q][0];
    }
    MandolinVoiceGroup<MandolinObject>::process(objects, controls, out, count, n);
  }

  // What perform does with the inlets' values before the samples: the
  // changes they make, and the controls the samples then take. A group of
  // instances performed together (MandolinVoiceGroup) takes each one's.
  Controls applied(const float* v) {
    if (changed(v[5], lastAppliedFrequency)) {
      setFrequency(v[5]);
      lastAppliedFrequency = v[5];
    }
    setExcitationRate(v[4]);
    // The loop gain always follows from the frequency and the damping in
    // force, so a damping the same to the bit as that one changes nothing.
    if (std::bit_cast<uint32_t>(v[2]) != std::bit_cast<uint32_t>(dampingBase)) setDamping(v[2]);
    if (changed(v[3], lastAppliedDetune)) {
      setDetune(v[3]);
      lastAppliedDetune = v[3];
    }
    // Taking the request and clearing it in one step keeps a bang that
    // arrives during this call for the next one. The exchange is a locked
    // operation, so it runs only once a plain read has seen a request.
    if (loadShared(pluckRequested) != 0 && exchangeShared(pluckRequested, 0) != 0) pluck(v[0], v[1]);
    return Controls{v[0]};
  }
};
