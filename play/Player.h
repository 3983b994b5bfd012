// The playing layer: one instrument played from MIDI notes and a set of
// port values, over voices that are each an object instance. Host-
// independent; a host adapter feeds it port values at the start of each of
// its blocks, MIDI events at their frames, and takes the mixed output.
//
// Its parts: MIDI messages are read by MidiInput, voices given out by the
// VoiceAllocator, a note's inlets come from the instrument's NoteMapping,
// and the Player keeps the time (the grid below) and the mix.
//
// A host block is computed in stretches that end at every event, at the
// block's end and at every 64th frame since activation; the objects read
// their inlets once per stretch. Everything the layer decides by itself
// (freeing a quiet voice, moving a smoothed value, ending the DC filter's
// tail) happens on that 64-frame grid, and every ramp counts samples, so
// the samples do not depend on how a host cuts its blocks.
//
// Every note starts on a voice reset to a new instance's state, so that it
// sounds the same whatever the voice played before.
//
// Nothing here allocates, locks or prints after construction.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "play/Limiter.h"
#include "play/NoteMapping.h"
#include "play/ObjectPort.h"
#include "play/OutputStage.h"
#include "play/PortValues.h"
#include "play/Scale.h"
#include "play/Upsampler.h"
#include "play/VoiceAllocator.h"

namespace play {

struct MidiMessage;

class Player {
 public:
  static constexpr int kDefaultVoices = 16;      // notes at once
  static constexpr int kSpareVoices = 4;         // voices that fade out what was stolen meanwhile
  static constexpr int kGrid = 64;               // frames between the layer's own decisions
  static constexpr double kQuietLevel = 1e-6;    // -120 dBFS
  static constexpr double kQuietSeconds = 0.1;   // below it this long after release: the voice is free
  static constexpr double kLiftSeconds = 0.023;  // a released bowed~ note's bow slope rises over this time
  static constexpr double kFadeSeconds = 0.005;
  static constexpr double kSettleSeconds = 0.03;  // a bowed note's start on a calibrated pitch         // a stolen or
                                                  // re-struck note fades out over this time
  static constexpr double kGlideSeconds = 0.01;   // a level or a port moved under a sounding note glides so
  static constexpr double kBendSemitones = 2.0;   // a channel's bend range at rest (RPN 0 sets it)
  static constexpr double kMemberBendSemitones = 48.0;  // an MPE member channel's
  static constexpr double kLongestTremoloHz = 16.0;     // the tremolo's range (port and CC)
  static constexpr int kChannels = 16;
  // Frames between the steps of a glide of the inlets: an object takes one
  // value an inlet a vector, and a string's length moved in steps of a
  // whole cell was heard as a click at every cell.
  static constexpr int kGlideStep = 16;
  // The clean output keeps every note this far below its own level, so
  // that a chord reaches the limiter less often (no single note reaches
  // its knee).
  static constexpr double kHeadroomDb = -6.0;
  static constexpr int kMaxChannels = 2;
  static constexpr double kLowestGainDb = -70.0;  // the output gain port's range
  static constexpr double kHighestGainDb = 12.0;
  // Where a note of a one-outlet instrument sits at full width: pitch
  // kPanCentre (F#4) in the middle, kPanSpan semitones below it or more
  // hard left, as far above hard right.
  static constexpr double kPanCentre = 66.0;
  static constexpr double kPanSpan = 12.0;

  // A note's place, -1 (left) .. 1 (right), at full width from its pitch
  // (a MIDI note number, fractional in a tuning). At width w its voice goes
  // to the left output times 1 - w p and to the right times 1 + w p: the two
  // always add up to twice the mono mix.
  static float panOf(double pitch);

  // `objects` are the voices (one for dripple~; for the others the notes
  // at once are all but kSpareVoices of them, at least one), each created
  // at voiceRate(sampleRate) and able to render at least kGrid frames;
  // `defaults` the starting port values. `sampleRate` is the host's.
  Player(Instrument instrument, double sampleRate, std::vector<std::unique_ptr<ObjectPort>> objects,
         const PortValues& defaults);

  // The voices play at 44.1 or 48 kHz whatever the session's rate, when it
  // is 2, 4 or 8 times one of them: the instruments sound as they were
  // made (their strings' losses and the pluck tables go per sample, and the
  // tuning is calibrated there), and the layer raises the mix to the
  // session's rate. At any other rate the voices play at the session's.
  static int rateDivisor(double sampleRate);
  static double voiceRate(double sampleRate) { return sampleRate / rateDivisor(sampleRate); }
  // Frames by which the output lags the events (the upsampling's delay).
  int latency() const { return upsampler_[0].latency(); }

  // The objects a plug-in gives for `instrument`'s player.
  static int objectsFor(Instrument instrument) {
    return instrument == Instrument::kDripple ? 1 : kDefaultVoices + kSpareVoices;
  }

  // The tuning of the notes that start from now on (sounding notes keep
  // theirs); an unmapped key plays nothing. A copy, allocation-free.
  void setScale(const Scale& scale) { scale_ = scale; }
  const Scale& scale() const { return scale_; }

  // The output channels: the object's outlets, or two for a one-outlet
  // instrument with a width control (facts::Instrument::outputCount).
  int channels() const { return channels_; }
  int voiceCount() const { return static_cast<int>(voices_.size()); }
  int polyphony() const { return polyphony_; }

  // Back to the state after construction: no notes, controllers at rest,
  // the frame count at 0, every object reset to a new instance's state.
  // Allocates nothing.
  void activate();

  // The start of a host block: `out` are the channel buffers the block is
  // written to; port values take effect at once (gliding where a step
  // would click). Bad numbers (NaN, infinity, out of range) are brought
  // into range here.
  void beginBlock(const PortValues& ports, float* const* out, int frames);
  // Computes the block up to `frame` (clamped to the block), then plays the
  // MIDI message. Events must come in frame order; an earlier frame than
  // the last counts as the last.
  void midi(int frame, const uint8_t* bytes, size_t size);
  // Computes the rest of the block.
  void endBlock();

  // For tests and diagnostics.
  int soundingVoices() const;
  bool voiceSounding(int voice) const { return slots_[voice].state != VoiceState::kFree; }
  bool voiceFading(int voice) const { return slots_[voice].state == VoiceState::kFading; }
  int voiceNote(int voice) const { return slots_[voice].note; }
  const NoteState& voiceState(int voice) const { return voices_[voice].note; }
  // MPE zones: the member channels of the lower zone (channels 2 .. 1 + n,
  // manager 1) and of the upper (16 - n .. 15, manager 16); 0 when off.
  int lowerZoneMembers() const { return lowerMembers_; }
  int upperZoneMembers() const { return upperMembers_; }
  uint64_t framesSinceActivation() const { return frame_; }

 private:
  // A gain that moves to its target in equal steps over a set number of
  // samples and lands on it exactly.
  struct Ramp {
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int remaining = 0;
    void jump(float value) {
      current = target = value;
      remaining = 0;
    }
    void to(float value, int samples) {
      target = value;
      remaining = samples > 0 && value != current ? samples : 0;
      if (remaining == 0) current = value;
      step = remaining > 0 ? (value - current) / static_cast<float>(remaining) : 0.0f;
    }
    // `samples` steps along, as the mix takes them one a sample.
    void advance(int samples) {
      for (int i = 0; i < samples && remaining > 0; ++i) {
        current += step;
        if (--remaining == 0) current = target;
      }
    }
  };

  struct Voice {
    std::unique_ptr<ObjectPort> object;
    NoteState note;
    bool silenced = false;    // all sound off: fading, and not heard again
    Ramp level;               // after the object: per-note level times velocity
    bool loudInCell = false;  // a sample at or above the quiet level in this grid cell
    int quietCells = 0;       // whole grid cells quiet since release
    int liftCells = 0;
    // After the object, before its level: the brightness of its velocity.
    ToneShelf tone[kMaxChannels];
    // A bowed note between the calibrated ones starts on the nearest one and
    // slides to its pitch once its regime has formed: grid cells to go, and
    // the pitch it slides to.
    int settleCells = 0;
    double settledPitch = 0.0;                  // grid cells since release, while a bow is being lifted
    float inlet[PortValues::kMaxInlets] = {};   // as the object has them
    float target[PortValues::kMaxInlets] = {};  // where the smoothed ones go
    float step[PortValues::kMaxInlets] = {};    // by so much a glide step
    int glideSteps = 0;                         // glide steps until they land
    int channel = 0;                            // the MIDI channel of its note-on
    double tremoloLeft = -1.0;                  // voice frames to its next tremolo stroke; < 0: none due
    bool upStroke = false;                      // its next tremolo stroke is an up stroke
    float pan = 0.0f;                           // its place at full width (panOf), fixed at its note-on
  };

  // What one MIDI channel holds; with MPE off every message goes to all 16,
  // so that every note follows the last (all channels as one).
  struct Channel {
    double bend = 0.0;  // -1 .. 1 of its range
    double range = kBendSemitones;
    float pressure = 0.0f;  // 0 .. 1
    float timbre = 0.0f;    // CC 74, -1 .. 1
    int rpn = 0x3FFF;       // the registered parameter data entry goes to (0x3FFF: none)
    int entry = 0;          // its value as MSB << 7 | LSB
  };

  PortValues checked(const PortValues& given) const;
  void checkPorts(const PortValues& ports);
  void renderTo(int frame);
  void renderStretch(int n, float* const* to);
  void endCell();
  void glideStep();
  void updateAnyVoice();

  void noteOn(int channel, int note, int velocity);
  void noteOff(int note);
  // Channel messages: with MPE off to every channel, else to `channel`.
  void channelMessage(const MidiMessage& m);
  void dataEntry(int channel);
  void configureZone(int manager, int members);
  int managerOf(int channel) const;  // its MPE zone's manager channel, or -1
  bool mpe() const { return lowerMembers_ > 0 || upperMembers_ > 0; }
  // Whether a message on `channel` reaches voices played on `voiceChannel`.
  bool reaches(int channel, int voiceChannel) const;
  // The voice's bend, pressure and timbre from its channel's.
  void followChannel(Voice& v) const;
  void tremoloCell(int k);
  double tremoloHz() const;
  float nextRandom();  // uniform in [-1, 1), the tremolo's own seeded generator
  void release(int v);
  void fade(int v);
  void controlChange(int controller, int value);
  void startVoice(int v);
  // The voice's inlets and level from its note, the controllers and the
  // ports: at once (`glide` false) or gliding there.
  void applyVoice(int v, bool glide);
  void applyAll();
  void followAll();
  // The voice plays a note (held, sustained or released; not fading or free).
  bool plays(int v) const {
    const VoiceState s = slots_[v].state;
    return s != VoiceState::kFree && s != VoiceState::kFading;
  }
  void sendInlets(Voice& v);
  float targetLevel(const NoteLevel& l, bool clean) const;

  static constexpr int kMaxHostStretch = kGrid * Upsampler::kMaxFactor;

  Instrument instrument_;
  double sampleRate_;  // the voices'
  double hostRate_;
  int divisor_ = 1;  // host frames a voice frame
  int channels_;
  int outlets_ = 1;  // the object's: fewer than channels_ when the width spreads one
  int polyphony_ = 0;
  std::unique_ptr<NoteMapping> mapping_;
  std::vector<Voice> voices_;
  std::vector<ObjectPort*> sounding_;  // a stretch's voices that are not free, rendered together
  std::vector<VoiceSlot> slots_;
  VoiceAllocator allocator_;
  PortValues defaults_;
  PortValues ports_;  // checked
  int numberLo_ = 0, numberHi_ = 0;
  bool firstBlock_ = true;
  PortValues lastGiven_;        // as the host gave them, unchecked
  bool anyVoice_ = false;       // a voice is not free
  bool cellHadVoices_ = false;  // one was, at some point of this grid cell

  int inletCount_ = 0;
  double lo_[PortValues::kMaxInlets] = {}, hi_[PortValues::kMaxInlets] = {};

  float* out_[kMaxChannels] = {};
  int blockFrames_ = 0;
  int position_ = 0;    // host frames of this block written
  uint64_t frame_ = 0;  // voice frames since activation
  // Host frames computed beyond what the block has taken so far (the rest
  // of the last voice frames).
  float pending_[kMaxChannels][kMaxHostStretch] = {};
  int pendingStart_ = 0, pendingCount_ = 0;
  Upsampler upsampler_[kMaxChannels];
  bool quietUpsampler_ = true;
  int quietCellsToFree_ = 1;
  int liftCells_ = 1;
  int settleCells_ = 1;
  int frequencyInlet_ =
      -1;                // the A4 port's inlet (note instruments)    // grid cells over which a released bow is lifted
  int fadeSamples_ = 1;  // samples of a stolen note's fade
  int glideSamples_ = 1;
  int hostGlideSamples_ = 1;
  int glideSteps_ = 1;    // steps (kGlideStep frames each) of a glide of the inlets
  bool gliding_ = false;  // some voice's inlets glide: stretches end every kGlideStep frames

  Scale scale_;  // 12-tone equal temperament until a host sets one
  Channel midi_[kChannels];
  int lowerMembers_ = 0, upperMembers_ = 0;
  float tremoloCc_ = 0.0f;  // Hz
  uint32_t random_ = 1;
  int amplitudeInlet_ = -1;  // mandolin~'s, which a tremolo stroke sets at once
  bool sustain_ = false;
  Controllers controllers_;

  DcBlocker dc_[kMaxChannels];
  Ramp cleanMix_;  // 0: the raw mix, 1: through the DC blocker and the limiter
  Ramp width_;     // the width port, gliding at the voices' rate
  Limiter limiter_;
  bool silencing_ = false;  // all sound off: the output's tails end with the last fade
  GainGlide gain_;
};

}  // namespace play
