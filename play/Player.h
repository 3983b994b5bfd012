// The playing layer: one instrument played from MIDI notes and a set of
// port values, over voices that are each an object instance. Host-
// independent; a host adapter feeds it port values at the start of each of
// its blocks, MIDI events at their frames, and takes the mixed output.
//
// A host block is computed in stretches that end at every event, at the
// block's end and at every 64th frame since activation; the objects read
// their inlets once per stretch. Everything the layer decides by itself
// (freeing a quiet voice, ending the DC filter's tail) happens on that
// 64-frame grid, so the samples do not depend on how a host cuts its blocks.
//
// Nothing here allocates, locks or prints after construction.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "play/ObjectPort.h"
#include "play/OutputStage.h"

namespace play {

enum class Instrument { kMandolin, kDripple, kBowed };

// The port values of one host block, before the layer checks them.
struct PortValues {
  static constexpr int kMaxInlets = 8;
  float inlet[kMaxInlets] = {};  // one per object inlet, in the object's order
  float number = 0.0f;           // "mic" (mandolin~) or "seed" (dripple~)
  float tuning = 1.0f;           // > 0.5: notes through the tuning
  float clean = 1.0f;            // > 0.5: per-note level and DC filter
  float gainDb = 0.0f;           // output gain
};

class Player {
 public:
  static constexpr int kDefaultVoices = 16;
  static constexpr int kGrid = 64;               // frames between the layer's own decisions
  static constexpr double kQuietLevel = 1e-6;    // -120 dBFS
  static constexpr double kQuietSeconds = 0.1;   // below it this long after release: the voice is free
  static constexpr double kMuteSeconds = 0.04;   // a released mandolin~ string falls 60 dB in this time
  static constexpr double kLiftSeconds = 0.023;  // a released bowed~ note's bow slope rises over this time
  static constexpr double kBendSemitones = 2.0;
  static constexpr int kMaxChannels = 2;
  static constexpr double kLowestGainDb = -70.0;  // the output gain port's range
  static constexpr double kHighestGainDb = 12.0;

  // `objects` are the voices (one for dripple~), each able to render at
  // least kGrid frames; `defaults` the starting port values.
  Player(Instrument instrument, double sampleRate, std::vector<std::unique_ptr<ObjectPort>> objects,
         const PortValues& defaults);

  int channels() const { return channels_; }
  int voiceCount() const { return static_cast<int>(voices_.size()); }

  // Back to the state after construction: no notes, controllers at rest,
  // the frame count at 0 (the objects keep their own state; a voice is
  // silent until its next note). Allocates nothing.
  void activate();

  // The start of a host block: `out` are the channel buffers the block is
  // written to; port values take effect at once. Bad numbers (NaN,
  // infinity, out of range) are brought into range here.
  void beginBlock(const PortValues& ports, float* const* out, int frames);
  // Computes the block up to `frame` (clamped to the block), then plays the
  // MIDI message. Events must come in frame order; an earlier frame than
  // the last counts as the last.
  void midi(int frame, const uint8_t* bytes, size_t size);
  // Computes the rest of the block.
  void endBlock();

  // For tests and diagnostics.
  int soundingVoices() const;
  bool voiceSounding(int voice) const { return voices_[voice].state != State::kFree; }
  int voiceNote(int voice) const { return voices_[voice].note; }
  uint64_t framesSinceActivation() const { return frame_; }

 private:
  enum class State : uint8_t { kFree, kHeld, kSustained, kReleased };

  struct Voice {
    std::unique_ptr<ObjectPort> object;
    State state = State::kFree;
    bool silenced = false;  // all sound off: computed until quiet, not heard
    int note = 0;
    int velocity = 0;
    uint64_t age = 0;         // the count of note-ons when it took its note
    float level = 1.0f;       // per-note level times velocity gain, after the object
    bool loudInCell = false;  // a sample at or above the quiet level in this grid cell
    int quietCells = 0;       // whole grid cells quiet since release
    int liftCells = 0;        // grid cells since release, while a bow is being lifted
  };

  PortValues checked(const PortValues& given) const;
  void checkPorts(const PortValues& ports);
  void applyNumber();
  void renderTo(int frame);
  void renderStretch(int n);
  void endCell();
  void updateAnyVoice();

  void noteOn(int note, int velocity);
  void noteOff(int note);
  void release(Voice& v);
  void controlChange(int controller, int value);
  int takeVoice();
  void applyVoice(Voice& v, bool starting);
  void applyAll();
  float inletFrequency(double hz) const;

  Instrument instrument_;
  double sampleRate_;
  int channels_;
  std::vector<Voice> voices_;
  PortValues defaults_;
  PortValues ports_;    // checked
  int lastNumber_ = 0;  // the object's own at creation
  int numberLo_ = 0, numberHi_ = 0;
  bool firstBlock_ = true;
  PortValues lastGiven_;        // as the host gave them, unchecked
  bool anyVoice_ = false;       // a voice is not free
  bool cellHadVoices_ = false;  // one was, at some point of this grid cell

  // Object inlet numbers, from the facts table.
  int inletCount_ = 0;
  int frequencyInlet_ = -1;
  int amplitudeInlet_ = -1, dampingInlet_ = -1;                                               // mandolin~
  int bowSlopeInlet_ = -1, bowPositionInlet_ = -1, bowVelocityInlet_ = -1, depthInlet_ = -1;  // bowed~
  double lo_[PortValues::kMaxInlets] = {}, hi_[PortValues::kMaxInlets] = {};

  float* out_[kMaxChannels] = {};
  int blockFrames_ = 0;
  int position_ = 0;    // frames of this block computed
  uint64_t frame_ = 0;  // frames since activation
  uint64_t noteCount_ = 0;
  int quietCellsToFree_ = 1;
  int liftCells_ = 1;  // grid cells over which a released bow is lifted

  double bend_ = 0.0;  // semitones
  bool sustain_ = false;
  float wheel_ = 0.0f;  // 0 .. 1

  DcBlocker dc_[kMaxChannels];
  GainGlide gain_;
};

}  // namespace play
