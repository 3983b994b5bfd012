// The playing layer: voices, MIDI, the output stage.
#include "play/Player.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "facts/InstrumentFacts.h"
#include "host/DenormalGuard.h"
#include "play/NoteTuning.h"

namespace play {
namespace {

constexpr double kA4Note = 69.0;
constexpr double kA4Hz = 440.0;
constexpr int kBendCentre = 8192;
constexpr double kHighestFrequencyRatio = 0.25;

enum : uint8_t { kNoteOff = 0x80, kNoteOn = 0x90, kControlChange = 0xB0, kPitchBend = 0xE0 };
enum : int {
  kModWheel = 1,
  kSustainPedal = 64,
  kAllSoundOff = 120,
  kResetControllers = 121,
  kAllNotesOff = 123,  // 124 .. 127 (mode changes) end the notes too
};

const char* stemOf(Instrument instrument) {
  switch (instrument) {
    case Instrument::kMandolin: return "mandolin";
    case Instrument::kDripple: return "dripple";
    default: return "bowed";
  }
}

// A value in [lo, hi]; NaN gives `fallback`.
double inRange(double value, double lo, double hi, double fallback) {
  if (value != value) return fallback;
  if (value < lo) return lo;
  if (value > hi) return hi;
  return value;
}

}  // namespace

Player::Player(Instrument instrument, double sampleRate, std::vector<std::unique_ptr<ObjectPort>> objects,
               const PortValues& defaults)
    : instrument_(instrument), sampleRate_(sampleRate), defaults_(defaults), ports_(defaults) {
  const facts::Instrument& f = facts::byStem(stemOf(instrument));
  inletCount_ = f.inletCount();
  channels_ = f.outletCount();
  for (int i = 0; i < inletCount_; ++i) {
    lo_[i] = f.inlets[i].lo;
    hi_[i] = f.inlets[i].hi;
  }
  numberLo_ = f.listMessage ? f.listMessage->lo : 0;
  numberHi_ = f.listMessage ? f.listMessage->hi : 0;
  if (instrument != Instrument::kDripple) frequencyInlet_ = f.inlet("frequency");
  if (instrument == Instrument::kMandolin) {
    amplitudeInlet_ = f.inlet("pluck amplitude");
    dampingInlet_ = f.inlet("damping");
  } else if (instrument == Instrument::kBowed) {
    bowSlopeInlet_ = f.inlet("bow slope");
    bowPositionInlet_ = f.inlet("bow position");
    bowVelocityInlet_ = f.inlet("bow velocity");
    depthInlet_ = f.inlet("vibrato depth");
  }
  voices_.resize(objects.size());
  for (size_t v = 0; v < objects.size(); ++v) voices_[v].object = std::move(objects[v]);
  quietCellsToFree_ = static_cast<int>(ceil(kQuietSeconds * sampleRate / kGrid));
  liftCells_ = static_cast<int>(ceil(kLiftSeconds * sampleRate / kGrid));
  for (DcBlocker& d : dc_) d.init(sampleRate);
  defaults_ = checked(defaults);
  ports_ = defaults_;
  activate();
}

void Player::activate() {
  for (Voice& v : voices_) {
    v.state = State::kFree;
    v.silenced = false;
    v.loudInCell = false;
    v.quietCells = 0;
  }
  frame_ = 0;
  position_ = 0;
  blockFrames_ = 0;
  noteCount_ = 0;
  bend_ = 0.0;
  sustain_ = false;
  wheel_ = 0.0f;
  for (DcBlocker& d : dc_) d.clear();
  gain_.init(sampleRate_, decibelsToGain(ports_.gainDb));
  firstBlock_ = true;
  applyNumber();
  // A generator has no notes: its one voice plays from the start.
  if (instrument_ == Instrument::kDripple && !voices_.empty()) {
    voices_[0].state = State::kHeld;
    applyVoice(voices_[0], true);
  }
  updateAnyVoice();
  cellHadVoices_ = anyVoice_;
}

PortValues Player::checked(const PortValues& given) const {
  PortValues p = defaults_;
  for (int i = 0; i < inletCount_; ++i) {
    p.inlet[i] = static_cast<float>(inRange(given.inlet[i], lo_[i], hi_[i], defaults_.inlet[i]));
  }
  p.number = static_cast<float>(nearbyint(inRange(given.number, numberLo_, numberHi_, defaults_.number)));
  p.tuning = inRange(given.tuning, 0.0, 1.0, defaults_.tuning) > 0.5 ? 1.0f : 0.0f;
  p.clean = inRange(given.clean, 0.0, 1.0, defaults_.clean) > 0.5 ? 1.0f : 0.0f;
  p.gainDb = static_cast<float>(inRange(given.gainDb, kLowestGainDb, kHighestGainDb, defaults_.gainDb));
  return p;
}

void Player::checkPorts(const PortValues& given) {
  const PortValues p = checked(given);
  if (memcmp(&p, &ports_, sizeof p) == 0) return;
  const bool gainChanged = p.gainDb != ports_.gainDb;
  if (p.clean == 0.0f && ports_.clean != 0.0f) {
    for (DcBlocker& d : dc_) d.clear();
  }
  ports_ = p;
  if (gainChanged) gain_.setTarget(decibelsToGain(p.gainDb));
  applyNumber();
  applyAll();
}

// "mic N" or "seed N" to every voice when the port's number is not the one
// the objects have.
void Player::applyNumber() {
  const int number = static_cast<int>(ports_.number);
  if (number == lastNumber_) return;
  lastNumber_ = number;
  const char* name = instrument_ == Instrument::kMandolin  ? "mic"
                     : instrument_ == Instrument::kDripple ? "seed"
                                                           : nullptr;
  if (name == nullptr) return;
  for (Voice& v : voices_) v.object->message(name, number);
}

void Player::beginBlock(const PortValues& ports, float* const* out, int frames) {
  for (int c = 0; c < channels_; ++c) out_[c] = out[c];
  blockFrames_ = frames > 0 ? frames : 0;
  position_ = 0;
  // Most blocks bring the same port values as the last: nothing to check.
  if (firstBlock_ || memcmp(&ports, &lastGiven_, sizeof ports) != 0) {
    lastGiven_ = ports;
    checkPorts(ports);
  }
  // The first block after activation starts at its gain, without a glide.
  if (firstBlock_) gain_.init(sampleRate_, decibelsToGain(ports_.gainDb));
  firstBlock_ = false;
}

void Player::midi(int frame, const uint8_t* bytes, size_t size) {
  renderTo(frame);
  if (bytes == nullptr || size < 1 || instrument_ == Instrument::kDripple) return;
  const uint8_t status = bytes[0];
  if (status < 0x80 || status >= 0xF0 || size < 2) return;
  const int data1 = bytes[1] & 0x7F;
  const int data2 = size >= 3 ? bytes[2] & 0x7F : 0;
  switch (status & 0xF0) {
    case kNoteOn:
      if (size < 3) return;
      if (data2 == 0) {
        noteOff(data1);
      } else {
        noteOn(data1, data2);
      }
      break;
    case kNoteOff:
      if (size >= 3) noteOff(data1);
      break;
    case kControlChange:
      if (size >= 3) controlChange(data1, data2);
      break;
    case kPitchBend:
      if (size < 3) return;
      bend_ = kBendSemitones * ((data1 | (data2 << 7)) - kBendCentre) / kBendCentre;
      applyAll();
      break;
    default: break;
  }
}

void Player::endBlock() { renderTo(blockFrames_); }

int Player::soundingVoices() const {
  int n = 0;
  for (const Voice& v : voices_) n += v.state != State::kFree;
  return n;
}

void Player::renderTo(int frame) {
  if (frame > blockFrames_) frame = blockFrames_;
  while (position_ < frame) {
    const int toGrid = kGrid - static_cast<int>(frame_ % kGrid);
    const int n = frame - position_ < toGrid ? frame - position_ : toGrid;
    renderStretch(n);
    position_ += n;
    frame_ += static_cast<uint64_t>(n);
    if (frame_ % kGrid == 0) endCell();
  }
}

void Player::renderStretch(int n) {
  const bool clean = ports_.clean != 0.0f && instrument_ != Instrument::kDripple;
  bool ringing = false;
  for (int c = 0; c < channels_; ++c) ringing |= clean && dc_[c].active();
  if (!anyVoice_ && !ringing && gain_.settled()) {
    // Nothing sounds: silence, and no arithmetic.
    for (int c = 0; c < channels_; ++c) memset(out_[c] + position_, 0, sizeof(float) * static_cast<size_t>(n));
    return;
  }
  // The layer's arithmetic flushes subnormal results as the objects' does,
  // always (so the samples do not depend on the caller's mode); and with the
  // mode set here, each voice's own guard finds it set and leaves the
  // control register alone.
  DenormalGuard guard;
  bool mixed = false;
  cellHadVoices_ |= anyVoice_;
  for (Voice& v : voices_) {
    if (v.state == State::kFree) continue;
    v.object->render(n);
    const float g = v.silenced ? 0.0f : v.level;
    // The quiet test is on what is heard: the object's output times its level.
    const float quiet =
        v.silenced || !(g > 0.0f) ? static_cast<float>(kQuietLevel) : static_cast<float>(kQuietLevel) / g;
    bool loud = false;
    for (int c = 0; c < channels_; ++c) {
      loud |= !(mixVoice(out_[c] + position_, v.object->outlet(c), g, n, !mixed) < quiet);
    }
    v.loudInCell |= loud;
    mixed = true;
  }
  for (int c = 0; c < channels_; ++c) {
    float* o = out_[c] + position_;
    if (mixed) {
      keepFinite(o, n);
    } else {
      memset(o, 0, sizeof(float) * static_cast<size_t>(n));
    }
    if (clean && (mixed || dc_[c].active())) dc_[c].process(o, n);
  }
  for (int c = 0; c < channels_; ++c) {
    float* o = out_[c] + position_;
    GainGlide glide = gain_;
    glide.process(o, n);
    if (c == channels_ - 1) gain_ = glide;
    keepFinite(o, n);
  }
}

void Player::endCell() {
  for (DcBlocker& d : dc_) d.settle();
  // Free voices have nothing to count.
  if (!cellHadVoices_) return;
  cellHadVoices_ = false;
  for (Voice& v : voices_) {
    if (v.state == State::kReleased) {
      // A released bow is lifted step by step on the grid (a step of the
      // slope all at once kicks the string up by as much as 5 dB).
      if (instrument_ == Instrument::kBowed && v.liftCells < liftCells_) {
        ++v.liftCells;
        applyVoice(v, false);
      }
      v.quietCells = v.loudInCell ? 0 : v.quietCells + 1;
      if (v.quietCells >= quietCellsToFree_) {
        v.state = State::kFree;
        v.silenced = false;
        v.quietCells = 0;
      }
    } else {
      v.quietCells = 0;
    }
    v.loudInCell = false;
  }
  updateAnyVoice();
}

void Player::updateAnyVoice() {
  anyVoice_ = false;
  for (const Voice& v : voices_) anyVoice_ |= v.state != State::kFree;
}

int Player::takeVoice() {
  const int count = voiceCount();
  for (int i = 0; i < count; ++i) {
    if (voices_[i].state == State::kFree) return i;
  }
  int oldest = -1;
  for (int i = 0; i < count; ++i) {
    if (voices_[i].state == State::kReleased && (oldest < 0 || voices_[i].age < voices_[oldest].age)) oldest = i;
  }
  if (oldest >= 0) return oldest;
  oldest = 0;
  for (int i = 1; i < count; ++i) {
    if (voices_[i].age < voices_[oldest].age) oldest = i;
  }
  return oldest;
}

void Player::noteOn(int note, int velocity) {
  if (voices_.empty()) return;
  Voice& v = voices_[takeVoice()];
  v.state = State::kHeld;
  v.silenced = false;
  v.note = note;
  v.velocity = velocity;
  v.age = ++noteCount_;
  v.quietCells = 0;
  anyVoice_ = true;
  applyVoice(v, true);
}

void Player::noteOff(int note) {
  for (Voice& v : voices_) {
    if (v.state != State::kHeld || v.note != note) continue;
    if (sustain_) {
      v.state = State::kSustained;
    } else {
      release(v);
    }
  }
}

void Player::release(Voice& v) {
  v.state = State::kReleased;
  v.quietCells = 0;
  v.liftCells = 0;
  applyVoice(v, false);
}

void Player::controlChange(int controller, int value) {
  switch (controller) {
    case kModWheel:
      wheel_ = static_cast<float>(value) / 127.0f;
      applyAll();
      break;
    case kSustainPedal:
      sustain_ = value >= 64;
      if (!sustain_) {
        for (Voice& v : voices_) {
          if (v.state == State::kSustained) release(v);
        }
      }
      break;
    case kAllSoundOff:
      for (Voice& v : voices_) {
        if (v.state == State::kFree) continue;
        v.silenced = true;
        release(v);
      }
      for (DcBlocker& d : dc_) d.clear();
      break;
    case kResetControllers:
      bend_ = 0.0;
      wheel_ = 0.0f;
      controlChange(kSustainPedal, 0);
      applyAll();
      break;
    default:
      if (controller >= kAllNotesOff) {
        for (Voice& v : voices_) {
          if (v.state == State::kHeld) noteOff(v.note);
        }
      }
      break;
  }
}

// A note's frequency for the inlet: at least the objects' lowest useful
// frequency, and below a quarter of the sample rate (a period of four
// samples). The facts table's upper end (2 kHz) is where a patch plays them,
// not a limit: the top notes in tune ask for more.
float Player::inletFrequency(double hz) const {
  return static_cast<float>(inRange(hz, lo_[frequencyInlet_], kHighestFrequencyRatio * sampleRate_, kA4Hz));
}

void Player::applyAll() {
  for (Voice& v : voices_) {
    if (v.state != State::kFree) applyVoice(v, false);
  }
}

// Every inlet of the voice from its note, its state, the controllers and
// the ports; on a note-on also the pluck.
void Player::applyVoice(Voice& v, bool starting) {
  ObjectPort& o = *v.object;
  if (instrument_ == Instrument::kDripple) {
    for (int i = 0; i < inletCount_; ++i) o.setInlet(i, ports_.inlet[i]);
    v.level = 1.0f;
    return;
  }
  // The frequency port is the pitch of A4: notes move with it.
  const double a4 = ports_.inlet[frequencyInlet_];
  const double note = v.note + bend_;
  const double tuned = note + 12.0 * log2(a4 / kA4Hz);
  const double equal = a4 * exp2((note - kA4Note) / 12.0);
  const bool tuning = ports_.tuning != 0.0f, clean = ports_.clean != 0.0f;
  const bool bowing = v.state == State::kHeld || v.state == State::kSustained;
  for (int i = 0; i < inletCount_; ++i) {
    if (i != frequencyInlet_) o.setInlet(i, ports_.inlet[i]);
  }
  if (instrument_ == Instrument::kMandolin) {
    const MandolinSetting s = mandolinSetting(tuned, sampleRate_);
    const float frequency = tuning ? s.frequency : static_cast<float>(equal);
    v.level = clean ? s.gain : 1.0f;
    o.setInlet(amplitudeInlet_, ports_.inlet[amplitudeInlet_] * velocityGain(v.velocity));
    if (!bowing) {
      // A released string falls 60 dB within kMuteSeconds: its loop gain
      // per period to the power of the periods in that time is 1/1000.
      const double muted = pow(10.0, -3.0 / (kMuteSeconds * frequency));
      if (muted < ports_.inlet[dampingInlet_]) o.setInlet(dampingInlet_, static_cast<float>(muted));
    }
    o.setInlet(frequencyInlet_, inletFrequency(frequency));
    if (starting) o.bang();
  } else {
    const BowedSetting s = bowedSetting(tuned, sampleRate_);
    o.setInlet(frequencyInlet_, inletFrequency(tuning ? s.frequency : static_cast<float>(equal)));
    if (tuning) o.setInlet(bowPositionInlet_, s.bowPosition);
    const float bow = tuning ? s.bowVelocity : ports_.inlet[bowVelocityInlet_];
    o.setInlet(bowVelocityInlet_, bowing ? bow : 0.0f);
    // A released note lifts the bow: at velocity 0 alone the bow holds the
    // string still (some 45 dB down within 5 ms, a click), while at the
    // friction curve's steepest slope it barely touches it and the string
    // rings on its own losses. The slope rises to that over kLiftSeconds,
    // since a step all at once kicks the string up by as much as 5 dB.
    if (!bowing) {
      const double lifted = static_cast<double>(v.liftCells) / liftCells_;
      const double from = ports_.inlet[bowSlopeInlet_];
      o.setInlet(bowSlopeInlet_, static_cast<float>(from + (hi_[bowSlopeInlet_] - from) * lifted));
    }
    o.setInlet(depthInlet_, ports_.inlet[depthInlet_] * wheel_);
    v.level = (clean ? s.gain : 1.0f) * velocityGain(v.velocity);
  }
}

}  // namespace play
