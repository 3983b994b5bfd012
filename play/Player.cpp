// The playing layer: the grid, the voices' lives and the mix.
#include "play/Player.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "facts/InstrumentFacts.h"
#include "host/DenormalGuard.h"
#include "play/MidiInput.h"

namespace play {
namespace {

enum : int {
  kModWheel = 1,
  kDataEntry = 6,
  kTremoloRate = 20,  // a general-purpose controller: 0 .. 127 is 0 .. 16 Hz
  kDataEntryFine = 38,
  kSustainPedal = 64,
  kTimbre = 74,
  kNrpnFine = 98,
  kNrpnCoarse = 99,
  kRpnFine = 100,
  kRpnCoarse = 101,
  kAllSoundOff = 120,
  kResetControllers = 121,
  kAllNotesOff = 123,  // 124 .. 127 (mode changes) end the notes too
};

// Registered parameters.
enum : int {
  kBendRange = 0,         // semitones (MSB) and cents (LSB)
  kMpeConfiguration = 6,  // on a zone's manager channel: its member count (MSB)
  kNoParameter = 0x3FFF,
};

// A tremolo stroke's time varies by up to this fraction of its period
// either way, its level by up to kStrokeSpreadDb; an up stroke is
// kUpStrokeDb softer than a down stroke.
constexpr double kStrokeTiming = 0.08;
constexpr double kStrokeSpreadDb = 1.0;
constexpr double kUpStrokeDb = -1.5;
constexpr uint32_t kTremoloSeed = 0x9E3779B9u;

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
    : instrument_(instrument),
      sampleRate_(voiceRate(sampleRate)),
      hostRate_(sampleRate),
      divisor_(rateDivisor(sampleRate)),
      mapping_(makeNoteMapping(instrument, voiceRate(sampleRate))),
      defaults_(defaults),
      ports_(defaults) {
  const facts::Instrument& f = facts::byStem(stemOf(instrument));
  inletCount_ = f.inletCount();
  channels_ = f.outputCount();
  outlets_ = f.outletCount();
  // Each inlet's port is checked against the range of the control that
  // drives it (in the control's units: mandolin~'s decay in seconds).
  for (int i = 0; i < inletCount_; ++i) {
    const facts::Control* c = f.controlOf(i);
    lo_[i] = c ? c->lo : f.inlets[i].lo;
    hi_[i] = c ? c->hi : f.inlets[i].hi;
  }
  if (instrument == Instrument::kMandolin) amplitudeInlet_ = f.inlet("pluck amplitude");
  numberLo_ = f.listMessage ? f.listMessage->lo : 0;
  numberHi_ = f.listMessage ? f.listMessage->hi : 0;
  voices_.resize(objects.size());
  slots_.resize(objects.size());
  for (size_t v = 0; v < objects.size(); ++v) voices_[v].object = std::move(objects[v]);
  sounding_.reserve(objects.size());
  const int count = static_cast<int>(voices_.size());
  polyphony_ = count > kSpareVoices ? count - kSpareVoices : (count > 0 ? 1 : 0);
  allocator_.init(slots_.data(), count, polyphony_);
  // The voices' times count the voices' frames; the output stage's, the host's.
  quietCellsToFree_ = static_cast<int>(ceil(kQuietSeconds * sampleRate_ / kGrid));
  liftCells_ = static_cast<int>(ceil(kLiftSeconds * sampleRate_ / kGrid));
  settleCells_ = static_cast<int>(ceil(kSettleSeconds * sampleRate_ / kGrid));
  if (instrument != Instrument::kDripple) frequencyInlet_ = f.inlet("frequency");
  fadeSamples_ = static_cast<int>(ceil(kFadeSeconds * sampleRate_));
  glideSamples_ = static_cast<int>(ceil(kGlideSeconds * sampleRate_));
  glideSteps_ = static_cast<int>(ceil(kGlideSeconds * sampleRate_ / kGlideStep));
  hostGlideSamples_ = static_cast<int>(ceil(kGlideSeconds * hostRate_));
  for (DcBlocker& d : dc_) d.init(hostRate_);
  limiter_.init(hostRate_);
  for (Upsampler& u : upsampler_) u.init(divisor_);
  defaults_ = checked(defaults);
  ports_ = defaults_;
  activate();
}

void Player::activate() {
  allocator_.clear();
  for (Voice& v : voices_) {
    v.object->reset();
    v.note = NoteState{};
    v.silenced = false;
    v.level.jump(0.0f);
    v.loudInCell = false;
    v.quietCells = 0;
    v.liftCells = 0;
    v.channel = 0;
    v.tremoloLeft = -1.0;
    v.upStroke = false;
    v.glideSteps = 0;
  }
  frame_ = 0;
  position_ = 0;
  blockFrames_ = 0;
  for (Channel& c : midi_) c = Channel{};
  lowerMembers_ = upperMembers_ = 0;
  tremoloCc_ = 0.0f;
  random_ = kTremoloSeed;
  sustain_ = false;
  controllers_ = Controllers{};
  for (DcBlocker& d : dc_) d.clear();
  limiter_.clear();
  silencing_ = false;
  cleanMix_.jump(ports_.clean != 0.0f ? 1.0f : 0.0f);
  width_.jump(ports_.width);
  gain_.init(hostRate_, decibelsToGain(ports_.gainDb));
  for (Upsampler& u : upsampler_) u.clear();
  quietUpsampler_ = true;
  pendingStart_ = pendingCount_ = 0;
  gliding_ = false;
  firstBlock_ = true;
  // A generator has no notes: its one voice plays from the start, its rain
  // from the seed the port asks for.
  if (instrument_ == Instrument::kDripple && !voices_.empty()) {
    slots_[0].state = VoiceState::kHeld;
    startVoice(0);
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
  p.tremoloHz = static_cast<float>(inRange(given.tremoloHz, 0.0, kLongestTremoloHz, defaults_.tremoloHz));
  p.width = static_cast<float>(inRange(given.width, 0.0, 1.0, defaults_.width));
  return p;
}

void Player::checkPorts(const PortValues& given) {
  const PortValues p = checked(given);
  if (memcmp(&p, &ports_, sizeof p) == 0) return;
  const bool first = firstBlock_;
  const PortValues before = ports_;
  ports_ = p;
  if (p.gainDb != before.gainDb) gain_.setTarget(decibelsToGain(p.gainDb));
  if (p.clean != before.clean) {
    if (first) {
      cleanMix_.jump(p.clean != 0.0f ? 1.0f : 0.0f);
    } else {
      cleanMix_.to(p.clean != 0.0f ? 1.0f : 0.0f, hostGlideSamples_);
    }
  }
  // The width moves every note's place at once, gliding as a level does.
  if (p.width != before.width) {
    if (first) {
      width_.jump(p.width);
    } else {
      width_.to(p.width, glideSamples_);
    }
  }
  // The number is the next pluck's table (mandolin~: sounding notes keep
  // theirs); dripple~'s seed restarts its rain at once.
  if (instrument_ == Instrument::kDripple && p.number != before.number && !voices_.empty()) {
    voices_[0].object->message("seed", static_cast<int32_t>(p.number));
  }
  // Ports the first block brings are where the notes start; later moves
  // glide under the sounding notes. Only the inlets' ports reach the
  // voices: a move of the output's own (gain, clean, width, tremolo, the
  // number) would start their glides over, and a bowed string whose bow
  // moves along another path takes another course.
  if (memcmp(p.inlet, before.inlet, sizeof p.inlet) == 0) return;
  for (int v = 0; v < voiceCount(); ++v) {
    if (plays(v)) applyVoice(v, !first);
  }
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
  if (firstBlock_) gain_.init(hostRate_, decibelsToGain(ports_.gainDb));
  firstBlock_ = false;
}

void Player::midi(int frame, const uint8_t* bytes, size_t size) {
  renderTo(frame);
  if (instrument_ == Instrument::kDripple) return;
  const MidiMessage m = MidiMessage::read(bytes, size);
  switch (m.kind) {
    case MidiMessage::Kind::kNoteOn: noteOn(m.channel, m.data1, m.data2); break;
    case MidiMessage::Kind::kNoteOff: noteOff(m.data1); break;
    case MidiMessage::Kind::kPolyPressure:
      // The key's notes (on the message's channel, with MPE on).
      for (int k = 0; k < voiceCount(); ++k) {
        Voice& v = voices_[k];
        if (!plays(k) || v.note.note != m.data1) continue;
        if (mpe() && v.channel != m.channel) continue;
        v.note.pressure = static_cast<float>(m.data2) / 127.0f;
        applyVoice(k, true);
      }
      break;
    case MidiMessage::Kind::kControl:
    case MidiMessage::Kind::kPressure:
    case MidiMessage::Kind::kBend: channelMessage(m); break;
    default: break;
  }
}

int Player::managerOf(int channel) const {
  if (lowerMembers_ > 0 && channel >= 1 && channel <= lowerMembers_) return 0;
  if (upperMembers_ > 0 && channel <= 14 && channel >= 15 - upperMembers_) return 15;
  return -1;
}

bool Player::reaches(int channel, int voiceChannel) const {
  if (!mpe() || channel == voiceChannel) return true;
  // A zone's manager channel speaks for its members.
  return managerOf(voiceChannel) == channel;
}

void Player::followChannel(Voice& v) const {
  const Channel& c = midi_[v.channel];
  double bend = c.bend * c.range;
  const int manager = mpe() ? managerOf(v.channel) : -1;
  if (manager >= 0) bend += midi_[manager].bend * midi_[manager].range;
  v.note.bend = bend;
  v.note.pressure = c.pressure;
  v.note.timbre = c.timbre;
}

void Player::channelMessage(const MidiMessage& m) {
  // With MPE off every channel holds the same values; with it on, a
  // manager's bend reaches its members' notes through followChannel.
  const int first = mpe() ? m.channel : 0, last = mpe() ? m.channel : kChannels - 1;
  bool moved = false;  // the channel's bend, pressure or timbre
  for (int ch = first; ch <= last; ++ch) {
    Channel& c = midi_[ch];
    if (m.kind == MidiMessage::Kind::kBend) {
      c.bend = m.bend / 8192.0;
      moved = true;
    } else if (m.kind == MidiMessage::Kind::kPressure) {
      c.pressure = static_cast<float>(m.data1) / 127.0f;
      moved = true;
    } else {
      switch (m.data1) {
        case kTimbre: {
          const double t = (m.data2 - 64) / 63.0;
          c.timbre = static_cast<float>(t < -1.0 ? -1.0 : t);
          moved = true;
          break;
        }
        case kRpnCoarse: c.rpn = (c.rpn & 0x7F) | (m.data2 << 7); break;
        case kRpnFine: c.rpn = (c.rpn & ~0x7F) | m.data2; break;
        case kNrpnCoarse:
        case kNrpnFine: c.rpn = kNoParameter; break;
        case kDataEntry: c.entry = m.data2 << 7; break;
        case kDataEntryFine: c.entry = (c.entry & ~0x7F) | m.data2; break;
        case kResetControllers:
          c.bend = 0.0;
          c.pressure = 0.0f;
          c.timbre = 0.0f;
          c.rpn = kNoParameter;
          moved = true;
          break;
        default: break;
      }
    }
  }
  if (m.kind == MidiMessage::Kind::kControl) {
    if (m.data1 == kDataEntry || m.data1 == kDataEntryFine) dataEntry(m.channel);
    const bool own = m.data1 == kTimbre || m.data1 == kResetControllers ||
                     (m.data1 >= kNrpnFine && m.data1 <= kRpnCoarse) || m.data1 == kDataEntry ||
                     m.data1 == kDataEntryFine;
    // The rest acts on the instrument as a whole.
    if (!own || m.data1 == kResetControllers) controlChange(m.data1, m.data2);
  }
  if (!moved) return;
  for (int k = 0; k < voiceCount(); ++k) {
    if (!plays(k) || !reaches(m.channel, voices_[k].channel)) continue;
    followChannel(voices_[k]);
    applyVoice(k, true);
  }
}

void Player::dataEntry(int channel) {
  const int rpn = midi_[channel].rpn;
  const int entry = midi_[channel].entry;
  if (rpn == kBendRange) {
    const double range = (entry >> 7) + (entry & 0x7F) / 100.0;
    // Set on one member it sets the zone's members; with MPE off every
    // channel's.
    const int manager = managerOf(channel);
    for (int ch = 0; ch < kChannels; ++ch) {
      const bool zone = manager >= 0 && managerOf(ch) == manager;
      if (!mpe() || ch == channel || zone) midi_[ch].range = range;
    }
    followAll();
  } else if (rpn == kMpeConfiguration && (channel == 0 || channel == 15) && (entry & 0x7F) == 0) {
    configureZone(channel, entry >> 7);
  }
}

// The MPE Configuration Message: `members` channels next to the manager
// (15 at most for one zone, 14 for the two together: a newer zone shrinks
// the other). The zone's channels start at rest, members bending 48
// semitones and the manager 2; with no zone left every channel bends 2.
void Player::configureZone(int manager, int members) {
  if (members > 15) members = 15;
  if (manager == 0) {
    lowerMembers_ = members;
    if (upperMembers_ > 14 - members) upperMembers_ = 14 - members > 0 ? 14 - members : 0;
  } else {
    upperMembers_ = members;
    if (lowerMembers_ > 14 - members) lowerMembers_ = 14 - members > 0 ? 14 - members : 0;
  }
  for (int ch = 0; ch < kChannels; ++ch) {
    Channel& c = midi_[ch];
    const int zone = managerOf(ch);
    if (ch != manager && zone != manager && mpe()) continue;
    c = Channel{};
    c.range = zone >= 0 ? kMemberBendSemitones : kBendSemitones;
  }
  followAll();
}

// Every sounding note takes its channel's values again (a bend range or a
// zone changed).
void Player::followAll() {
  for (int k = 0; k < voiceCount(); ++k) {
    if (!plays(k)) continue;
    followChannel(voices_[k]);
    applyVoice(k, true);
  }
}

void Player::endBlock() { renderTo(blockFrames_); }

int Player::rateDivisor(double sampleRate) {
  for (int d = 2; d <= Upsampler::kMaxFactor; d *= 2) {
    const double voice = sampleRate / d;
    if (voice == 44100.0 || voice == 48000.0) return d;
  }
  return 1;
}

float Player::panOf(double pitch) {
  return static_cast<float>(inRange((pitch - kPanCentre) / kPanSpan, -1.0, 1.0, 0.0));
}

int Player::soundingVoices() const {
  int n = 0;
  for (const VoiceSlot& s : slots_) n += s.state != VoiceState::kFree;
  return n;
}

void Player::renderTo(int frame) {
  if (frame > blockFrames_) frame = blockFrames_;
  while (position_ < frame) {
    // What the last stretch computed beyond the last event or block end.
    if (pendingCount_ > 0) {
      const int k = pendingCount_ < frame - position_ ? pendingCount_ : frame - position_;
      for (int c = 0; c < channels_; ++c) {
        memcpy(out_[c] + position_, pending_[c] + pendingStart_, sizeof(float) * static_cast<size_t>(k));
      }
      pendingStart_ += k;
      pendingCount_ -= k;
      position_ += k;
      continue;
    }
    // The voices' frames that cover the host's up to `frame`: a voice frame
    // begun is computed whole, so an event takes effect at the first voice
    // frame at or after its own.
    const int toGrid =
        gliding_ ? kGlideStep - static_cast<int>(frame_ % kGlideStep) : kGrid - static_cast<int>(frame_ % kGrid);
    const int needed = (frame - position_ + divisor_ - 1) / divisor_;
    const int n = needed < toGrid ? needed : toGrid;
    // At the host's rate straight into its buffers; above it through the
    // pending frames.
    float* to[kMaxChannels] = {};
    for (int c = 0; c < channels_; ++c) to[c] = divisor_ == 1 ? out_[c] + position_ : pending_[c];
    renderStretch(n, to);
    if (divisor_ == 1) {
      position_ += n;
    } else {
      pendingStart_ = 0;
      pendingCount_ = n * divisor_;
    }
    frame_ += static_cast<uint64_t>(n);
    if (frame_ % kGrid == 0) endCell();
    if (frame_ % kGlideStep == 0 && gliding_) glideStep();
  }
}

namespace {

// o[i] = x[i] g[i] (the first voice of a stretch) or o[i] += x[i] g[i],
// with g moving along `ramp` sample by sample; returns the largest |x[i]|,
// NaN counting as 0.
template <class Ramp>
float mixVoiceRamp(float* o, const float* x, Ramp& ramp, int n, bool first) {
  float peak = 0.0f;
  float g = ramp.current;
  int remaining = ramp.remaining;
  for (int i = 0; i < n; ++i) {
    if (remaining > 0) {
      g += ramp.step;
      if (--remaining == 0) g = ramp.target;
    }
    const float a = fabsf(x[i]);
    peak = a > peak ? a : peak;
    o[i] = first ? x[i] * g : o[i] + x[i] * g;
  }
  ramp.current = g;
  ramp.remaining = remaining;
  return peak;
}

// One voice of a one-outlet instrument, placed at `pan` by the width w:
// left[i] (+)= x[i] g (1 - w p), right[i] (+)= x[i] g (1 + w p), with g and
// w moving along their ramps sample by sample (`width` is this voice's
// copy); returns the largest |x[i]|, NaN counting as 0.
template <class Ramp>
float mixVoicePanned(float* left, float* right, const float* x, Ramp& level, Ramp width, float pan, int n, bool first) {
  if (level.remaining == 0 && width.remaining == 0) {
    const float a = width.current * pan;
    mixVoice(right, x, level.current * (1.0f + a), n, first);
    return mixVoice(left, x, level.current * (1.0f - a), n, first);
  }
  float peak = 0.0f;
  for (int i = 0; i < n; ++i) {
    if (level.remaining > 0) {
      level.current += level.step;
      if (--level.remaining == 0) level.current = level.target;
    }
    if (width.remaining > 0) {
      width.current += width.step;
      if (--width.remaining == 0) width.current = width.target;
    }
    const float a = width.current * pan;
    const float l = x[i] * (level.current * (1.0f - a)), r = x[i] * (level.current * (1.0f + a));
    const float m = fabsf(x[i]);
    peak = m > peak ? m : peak;
    left[i] = first ? l : left[i] + l;
    right[i] = first ? r : right[i] + r;
  }
  return peak;
}

}  // namespace

// `n` frames of the voices, mixed, raised to the host's rate, through the
// output stage, into `to` (n times the divisor frames a channel).
void Player::renderStretch(int n, float* const* to) {
  const int hostFrames = n * divisor_;
  const bool notes = instrument_ != Instrument::kDripple;
  // A one-outlet instrument on two outputs: at width 0 the voices are
  // mixed once and the right output is a copy of the left (the mono mix,
  // bit for bit); else each voice is placed by its pan. The width glides
  // in time whether or not anything sounds.
  const Ramp width = width_;
  width_.advance(n);
  const bool spread = outlets_ < channels_ && (width.current != 0.0f || width.remaining > 0);
  const int mixing = outlets_ < channels_ && !spread ? outlets_ : channels_;
  // dripple~'s clean output too (below, with no DC filter: it has no DC to block).
  const bool filtering = cleanMix_.current != 0.0f || cleanMix_.remaining > 0;
  bool ringing = false;
  for (int c = 0; c < channels_; ++c) ringing |= filtering && notes && dc_[c].active();
  if (!anyVoice_ && !ringing && gain_.settled() && limiter_.settled() && cleanMix_.remaining == 0 && quietUpsampler_) {
    // Nothing sounds: silence, and no arithmetic.
    for (int c = 0; c < channels_; ++c) memset(to[c], 0, sizeof(float) * static_cast<size_t>(hostFrames));
    return;
  }
  // The layer's arithmetic flushes subnormal results as the objects' does,
  // always (so the samples do not depend on the caller's mode); and with the
  // mode set here, each voice's own guard finds it set and leaves the
  // control register alone.
  DenormalGuard guard;
  bool mixed = false;
  bool freed = false;
  float mix[kMaxChannels][kGrid];
  cellHadVoices_ |= anyVoice_;
  // The voices' stretches in one call, so that a host able to compute
  // several instances together can (within the reserved capacity: no
  // allocation).
  sounding_.clear();
  for (int k = 0; k < voiceCount(); ++k) {
    if (slots_[k].state != VoiceState::kFree) sounding_.push_back(voices_[k].object.get());
  }
  if (!sounding_.empty()) sounding_[0]->renderTogether(sounding_.data(), static_cast<int>(sounding_.size()), n);
  for (int k = 0; k < voiceCount(); ++k) {
    VoiceSlot& slot = slots_[k];
    if (slot.state == VoiceState::kFree) continue;
    Voice& v = voices_[k];
    const bool steady = v.level.remaining == 0;
    const float g = v.level.target;
    bool loud = false;
    // The voice's tone (a bowed note's velocity shelf) before its level and place.
    const float* x[kMaxChannels];
    float shaped[kMaxChannels][kGrid];
    for (int c = 0; c < outlets_; ++c) {
      x[c] = v.object->outlet(c);
      if (!v.tone[c].flat()) {
        v.tone[c].process(x[c], shaped[c], n);
        x[c] = shaped[c];
      }
    }
    for (int c = 0; c < mixing && !spread; ++c) {
      // Both channels of a voice move along the same ramp.
      Ramp ramp = v.level;
      float* m = divisor_ == 1 ? to[c] : mix[c];
      const float peak = steady ? mixVoice(m, x[c], g, n, !mixed) : mixVoiceRamp(m, x[c], ramp, n, !mixed);
      if (c == mixing - 1) v.level = ramp;
      // The quiet test is on what is heard: the object's output times its level.
      loud |= g > 0.0f && !(peak < static_cast<float>(kQuietLevel) / g);
    }
    if (spread) {
      const float peak = mixVoicePanned(divisor_ == 1 ? to[0] : mix[0], divisor_ == 1 ? to[1] : mix[1], x[0], v.level,
                                        width, v.pan, n, !mixed);
      loud |= g > 0.0f && !(peak < static_cast<float>(kQuietLevel) / g);
    }
    v.loudInCell |= loud;
    mixed = true;
    if (slot.state == VoiceState::kFading && v.level.remaining == 0) {
      slot.state = VoiceState::kFree;
      freed = true;
    }
  }
  if (freed) updateAnyVoice();
  for (int c = 0; c < channels_; ++c) {
    float* m = divisor_ == 1 ? to[c] : mix[c];
    if (!mixed) {
      memset(m, 0, sizeof(float) * static_cast<size_t>(n));
    } else if (c < mixing) {
      keepFinite(m, n);
    } else {
      memcpy(m, divisor_ == 1 ? to[0] : mix[0], sizeof(float) * static_cast<size_t>(n));
    }
    if (divisor_ != 1) upsampler_[c].process(m, n, to[c]);
  }
  if (divisor_ != 1) {
    quietUpsampler_ = !mixed;
    for (int c = 0; c < channels_; ++c) quietUpsampler_ = quietUpsampler_ && upsampler_[c].silent();
  }
  // From here on at the host's rate.
  n = hostFrames;
  mixed = mixed || !quietUpsampler_;
  // The output gain, sample by sample, for both paths below (none to
  // apply when it rests at 1).
  const bool unity = gain_.unity();
  float gains[kMaxHostStretch];
  if (!unity) {
    for (int i = 0; i < n; ++i) gains[i] = 1.0f;
    gain_.process(gains, n);
  }
  if (!filtering) {
    for (int c = 0; c < channels_; ++c) {
      float* o = to[c];
      if (!unity) {
        for (int i = 0; i < n; ++i) o[i] *= gains[i];
      }
      keepFinite(o, n);
    }
    return;
  }
  // The clean path: the DC filter (the instruments with notes), the gain,
  // the limiter, in place; while the clean port moves, into a buffer of its
  // own, crossfaded with the raw mix times the gain.
  const bool crossfading = cleanMix_.remaining > 0;
  float clean[kMaxChannels][kMaxHostStretch];
  float* cleanChannels[kMaxChannels];
  for (int c = 0; c < channels_; ++c) {
    float* f = crossfading ? clean[c] : to[c];
    cleanChannels[c] = f;
    if (crossfading) memcpy(f, to[c], sizeof(float) * static_cast<size_t>(n));
    if (notes && (mixed || dc_[c].active())) dc_[c].process(f, n);
    if (!unity) {
      for (int i = 0; i < n; ++i) f[i] *= gains[i];
    }
    keepFinite(f, n);
  }
  limiter_.process(cleanChannels, channels_, n);
  Ramp ramp = cleanMix_;
  for (int c = 0; c < channels_ && crossfading; ++c) {
    float* o = to[c];
    const float* f = clean[c];
    ramp = cleanMix_;
    for (int i = 0; i < n; ++i) {
      if (ramp.remaining > 0) {
        ramp.current += ramp.step;
        if (--ramp.remaining == 0) ramp.current = ramp.target;
      }
      const float raw = unity ? o[i] : o[i] * gains[i];
      o[i] = raw + (f[i] - raw) * ramp.current;
    }
    keepFinite(o, n);
  }
  cleanMix_ = ramp;
  if (cleanMix_.remaining == 0 && cleanMix_.current == 0.0f) {
    for (DcBlocker& d : dc_) d.clear();
    limiter_.clear();
  }
}

void Player::endCell() {
  for (DcBlocker& d : dc_) d.settle();
  // All sound off ends in silence: at the end of the cell in which the last
  // fade ended, the upsampler's, the DC filter's and the limiter's tails
  // (what the fades left in them) end too. At the cell's end, not the
  // stretch's, so that the samples do not depend on the host's blocks.
  if (silencing_ && !anyVoice_) {
    silencing_ = false;
    for (DcBlocker& d : dc_) d.clear();
    limiter_.clear();
    for (Upsampler& u : upsampler_) u.clear();
    quietUpsampler_ = true;
  }
  // Free voices have nothing to count.
  if (!cellHadVoices_) return;
  cellHadVoices_ = false;
  for (int k = 0; k < voiceCount(); ++k) {
    VoiceSlot& slot = slots_[k];
    Voice& v = voices_[k];
    if (slot.state == VoiceState::kFree) continue;
    if (slot.state == VoiceState::kReleased) {
      // A released bow is lifted step by step on the grid (a step of the
      // slope all at once kicks the string up by as much as 5 dB).
      if (instrument_ == Instrument::kBowed && v.liftCells < liftCells_) {
        ++v.liftCells;
        v.note.lifted = static_cast<double>(v.liftCells) / liftCells_;
        applyVoice(k, false);
      }
      v.quietCells = v.loudInCell ? 0 : v.quietCells + 1;
      if (v.quietCells >= quietCellsToFree_) {
        slot.state = VoiceState::kFree;
        v.quietCells = 0;
      }
    } else {
      v.quietCells = 0;
    }
    v.loudInCell = false;
    if (!plays(k)) continue;
    if (v.settleCells > 0 && --v.settleCells == 0) {
      v.note.pitch = v.settledPitch;
      v.note.settled = true;
      applyVoice(k, true);
    }
    if (amplitudeInlet_ >= 0) tremoloCell(k);
  }
  updateAnyVoice();
}

// Smoothed inlets move a step toward where the ports put them.
void Player::glideStep() {
  gliding_ = false;
  for (int k = 0; k < voiceCount(); ++k) {
    Voice& v = voices_[k];
    if (v.glideSteps == 0) continue;
    if (!plays(k)) {
      v.glideSteps = 0;
      continue;
    }
    --v.glideSteps;
    for (int i = 0; i < inletCount_; ++i) v.inlet[i] = v.glideSteps == 0 ? v.target[i] : v.inlet[i] + v.step[i];
    sendInlets(v);
    gliding_ |= v.glideSteps > 0;
  }
}

double Player::tremoloHz() const {
  return ports_.tremoloHz > tremoloCc_ ? ports_.tremoloHz : static_cast<double>(tremoloCc_);
}

float Player::nextRandom() {
  // xorshift32: the same strokes for the same events, whatever the host.
  random_ ^= random_ << 13;
  random_ ^= random_ >> 17;
  random_ ^= random_ << 5;
  return static_cast<float>(random_ * (2.0 / 4294967296.0) - 1.0);
}

// A mandolin~ note held by its key or the pedal is plucked again every
// tremolo period on its own voice, without a reset: the pick strikes the
// ringing string (the object's pluck damps it for one period as it takes
// the new stroke). Strokes fall on the grid, alternate down and up, and
// vary a little in time and level.
void Player::tremoloCell(int k) {
  Voice& v = voices_[k];
  const VoiceState s = slots_[k].state;
  const double hz = tremoloHz();
  if (!(hz > 0.0) || (s != VoiceState::kHeld && s != VoiceState::kSustained)) {
    v.tremoloLeft = -1.0;
    return;
  }
  const double period = sampleRate_ / hz;
  if (v.tremoloLeft < 0.0 || v.tremoloLeft > period * (1.0 + kStrokeTiming)) v.tremoloLeft = period;
  v.tremoloLeft -= kGrid;
  if (v.tremoloLeft > 0.0) return;
  v.tremoloLeft += period * (1.0 + kStrokeTiming * nextRandom());
  const double db = (v.upStroke ? kUpStrokeDb : 0.0) + kStrokeSpreadDb * nextRandom();
  v.upStroke = !v.upStroke;
  v.note.stroke = decibelsToGain(db);
  applyVoice(k, true);
  // The stroke's level at once: the object reads it as it plucks.
  v.inlet[amplitudeInlet_] = v.target[amplitudeInlet_];
  v.step[amplitudeInlet_] = 0.0f;
  sendInlets(v);
  v.object->bang();
}

void Player::updateAnyVoice() {
  anyVoice_ = false;
  for (const VoiceSlot& s : slots_) anyVoice_ |= s.state != VoiceState::kFree;
}

void Player::fade(int k) {
  Voice& v = voices_[k];
  v.level.to(0.0f, fadeSamples_);
  if (v.level.remaining == 0) slots_[k].state = VoiceState::kFree;
}

void Player::noteOn(int channel, int note, int velocity) {
  if (voices_.empty() || !scale_.mapped(note)) return;  // a key the tuning leaves out takes no voice
  const VoiceAllocator::Plan plan = allocator_.noteOn(note);
  for (int r : plan.retire) {
    if (r >= 0 && r != plan.take) fade(r);
  }
  Voice& v = voices_[plan.take];
  v.note = NoteState{};
  v.note.note = note;
  v.note.pitch = scale_.pitch(note);
  v.pan = outlets_ < channels_ ? panOf(v.note.pitch) : 0.0f;
  v.note.velocity = velocity;
  // A note keeps the tuning and the per-note level it started with: moved
  // under it they would retune it or step its level.
  v.note.tuning = ports_.tuning != 0.0f;
  v.note.clean = ports_.clean != 0.0f;
  v.settleCells = 0;
  // A bowed string's regime at the bow's first stroke depends on its exact
  // frequency and bow; the calibrated notes' are known to hold, and so does
  // a slide from one (as a bend does). A note starts on the nearest
  // calibrated note's frequency and bow, and once its regime has formed
  // slides to its pitch (a tuning's, or the A4 port's, between the keys)
  // and its bow to where the ports, pressure and CC 74 put it.
  if (!mapping_->bangs() && frequencyInlet_ >= 0 && v.note.tuning) {
    const double offset = 12.0 * log2(ports_.inlet[frequencyInlet_] / 440.0);
    const double exact = v.note.pitch + offset;
    v.settledPitch = v.note.pitch;
    v.note.pitch = nearbyint(exact) - offset;
    v.note.settled = false;
    v.settleCells = settleCells_;
  }
  // It starts with its channel's bend, pressure and timbre (an MPE
  // controller sends them for the note just before its note-on).
  v.channel = channel;
  followChannel(v);
  v.tremoloLeft = -1.0;
  v.upStroke = true;
  startVoice(plan.take);
  // A bowed key struck again takes over from its own fading note in a
  // crossfade: the bow's first stroke on a new string is as loud at once as
  // the old note, and the two would add. A pluck keeps its attack.
  const bool sameKey = plan.retire[0] >= 0 && plan.retire[0] != plan.take && voices_[plan.retire[0]].note.note == note;
  if (sameKey && !mapping_->bangs()) {
    const float level = v.level.target;
    v.level.jump(0.0f);
    v.level.to(level, fadeSamples_);
  }
  anyVoice_ = true;
}

// A voice from a new instance's state: the note's inlets at once, the
// pluck table the port chose, the pluck.
void Player::startVoice(int k) {
  Voice& v = voices_[k];
  v.object->reset();
  v.silenced = false;
  v.quietCells = 0;
  v.liftCells = 0;
  v.loudInCell = false;
  for (ToneShelf& t : v.tone) t.clear();
  applyVoice(k, false);
  v.level.jump(v.level.target);
  if (instrument_ == Instrument::kDripple || instrument_ == Instrument::kMandolin) {
    const int number = static_cast<int>(ports_.number);
    if (number != 0) v.object->message(instrument_ == Instrument::kMandolin ? "mic" : "seed", number);
  }
  if (mapping_->bangs()) v.object->bang();
}

void Player::noteOff(int note) {
  const int k = allocator_.noteOff(note);
  if (k < 0) return;
  if (sustain_) {
    slots_[k].state = VoiceState::kSustained;
  } else {
    release(k);
  }
}

void Player::release(int k) {
  slots_[k].state = VoiceState::kReleased;
  Voice& v = voices_[k];
  v.quietCells = 0;
  v.liftCells = 0;
  v.note.sounding = false;
  v.note.lifted = 0.0;
  applyVoice(k, false);
}

void Player::controlChange(int controller, int value) {
  switch (controller) {
    case kModWheel:
      controllers_.wheel = static_cast<float>(value) / 127.0f;
      applyAll();
      break;
    case kSustainPedal:
      sustain_ = value >= 64;
      if (!sustain_) {
        for (int k = 0; k < voiceCount(); ++k) {
          if (slots_[k].state == VoiceState::kSustained) release(k);
        }
      }
      break;
    case kAllSoundOff:
      allocator_.forgetOwed();
      for (int k = 0; k < voiceCount(); ++k) {
        if (slots_[k].state == VoiceState::kFree) continue;
        voices_[k].silenced = true;
        slots_[k].state = VoiceState::kFading;
        fade(k);
      }
      for (DcBlocker& d : dc_) d.clear();
      silencing_ = true;
      updateAnyVoice();
      break;
    case kResetControllers:
      // (The channels' own values are reset by channelMessage.)
      controllers_ = Controllers{};
      tremoloCc_ = 0.0f;
      controlChange(kSustainPedal, 0);
      applyAll();
      break;
    case kTremoloRate: tremoloCc_ = static_cast<float>(kLongestTremoloHz * value / 127.0); break;
    default:
      if (controller >= kAllNotesOff) {
        allocator_.forgetOwed();
        for (int k = 0; k < voiceCount(); ++k) {
          if (slots_[k].state == VoiceState::kHeld) {
            if (sustain_) {
              slots_[k].state = VoiceState::kSustained;
            } else {
              release(k);
            }
          }
        }
      }
      break;
  }
}

void Player::applyAll() {
  for (int k = 0; k < voiceCount(); ++k) {
    if (plays(k)) applyVoice(k, true);
  }
}

float Player::targetLevel(const NoteLevel& l, bool clean) const {
  if (!clean || instrument_ == Instrument::kDripple) return l.velocity;
  return l.tuned * decibelsToGain(kHeadroomDb) * l.velocity;
}

void Player::applyVoice(int k, bool glide) {
  Voice& v = voices_[k];
  float inlets[PortValues::kMaxInlets];
  for (int i = 0; i < inletCount_; ++i) inlets[i] = ports_.inlet[i];
  const NoteLevel l = mapping_->map(v.note, ports_, controllers_, inlets);
  // A glide goes in equal steps, one every kGlideStep frames, and lands on
  // the target.
  v.glideSteps = glide ? glideSteps_ : 0;
  gliding_ |= glide;
  for (int i = 0; i < inletCount_; ++i) {
    v.target[i] = inlets[i];
    if (!glide) v.inlet[i] = inlets[i];
    v.step[i] = glide ? (inlets[i] - v.inlet[i]) / static_cast<float>(glideSteps_) : 0.0f;
  }
  for (ToneShelf& t : v.tone) t.set(l.toneDb, l.toneHz, sampleRate_);
  const float level = v.silenced ? 0.0f : targetLevel(l, v.note.clean);
  if (level != v.level.target) v.level.to(level, glide ? glideSamples_ : 0);
  sendInlets(v);
}

void Player::sendInlets(Voice& v) {
  for (int i = 0; i < inletCount_; ++i) v.object->setInlet(i, v.inlet[i]);
}

}  // namespace play
