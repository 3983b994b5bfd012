// The LV2 ports of the three plug-ins.
#include "lv2/PortLayout.h"

#include "facts/InstrumentFacts.h"

namespace lv2ports {
namespace {
// Above any upsampling's delay (72 frames at 192 kHz).
constexpr double kMaxLatencyFrames = 1024.0;
}  // namespace
namespace {

std::string capitalised(const std::string& s) {
  std::string c = s;
  if (!c.empty() && c[0] >= 'a' && c[0] <= 'z') c[0] = static_cast<char>(c[0] - 'a' + 'A');
  return c;
}

Role roleOf(facts::Drives d) {
  switch (d) {
    case facts::Drives::kInlet: return Role::kInlet;
    case facts::Drives::kNumber: return Role::kNumber;
    case facts::Drives::kTuning: return Role::kTuning;
    case facts::Drives::kClean: return Role::kClean;
    case facts::Drives::kTremolo: return Role::kTremolo;
    case facts::Drives::kWidth: return Role::kWidth;
    default: return Role::kGain;
  }
}

}  // namespace

Layout layout(const std::string& stem) {
  const facts::Instrument& f = facts::byStem(stem);
  const bool notes = f.playing.notes;
  Layout l;
  l.stem = stem;
  l.uri = std::string(kUriBase) + stem;
  l.name = f.playing.name;
  l.pluginClass = notes ? "InstrumentPlugin" : "GeneratorPlugin";
  l.instrument = stem == "mandolin"  ? play::Instrument::kMandolin
                 : stem == "dripple" ? play::Instrument::kDripple
                                     : play::Instrument::kBowed;

  for (int j = 0; j < f.outletCount(); ++j) {
    const bool single = f.outletCount() == 1;
    const std::string symbol = single ? "out" : std::string("out_") + f.outlets[j];
    l.ports.push_back(
        {.role = Role::kAudioOut, .index = j, .symbol = symbol, .name = single ? "Out" : capitalised(f.outlets[j])});
  }
  if (notes) l.ports.push_back({.role = Role::kMidiIn, .index = -1, .symbol = "midi_in", .name = "MIDI in"});

  // The output's delay behind the events, in frames: 0 but where the voices
  // play at a fraction of the session's rate (see Player::rateDivisor).
  const Port latency{.role = Role::kLatency,
                     .index = -1,
                     .symbol = "latency",
                     .name = "Latency",
                     .lo = 0.0,
                     .hi = kMaxLatencyFrames,
                     .value = 0.0,
                     .integer = true,
                     .comment =
                         "Frames the output lags the notes: 0, or the upsampling's delay when the voices play "
                         "at a half, a quarter or an eighth of the session's rate."};
  bool latencyPlaced = false;
  const facts::Control* width = nullptr;
  auto control = [&l, &f](const facts::Control& c) {
    const Role role = roleOf(c.drives);
    l.ports.push_back({.role = role,
                       .index = role == Role::kInlet ? f.inlet(c.inlet) : -1,
                       .symbol = c.symbol,
                       .name = c.name,
                       .lo = c.lo,
                       .hi = c.hi,
                       .value = c.value,
                       .unit = c.unit,
                       .integer = c.integer,
                       .toggle = c.toggle,
                       .logarithmic = c.logarithmic,
                       .enumeration = c.enumeration,
                       .scalePoints = c.scalePoints,
                       .comment = c.comment});
  };
  for (const facts::Control& c : f.playing.controls) {
    if (c.drives == facts::Drives::kWidth) {
      width = &c;
      continue;
    }
    control(c);
    if (c.drives == facts::Drives::kGain && !latencyPlaced) {
      l.ports.push_back(latency);
      latencyPlaced = true;
    }
  }
  if (!latencyPlaced) l.ports.push_back(latency);
  // The tuning files' reports, after every other port (their indices stay).
  if (notes) l.ports.push_back({.role = Role::kNotifyOut, .index = -1, .symbol = "notify", .name = "Notify"});
  // The second output and the width that spreads the notes over the two
  // came after the notify output: the mono output became the left.
  if (width != nullptr) {
    if (f.outputCount() > f.outletCount()) {
      l.ports[0].name = "Left";
      l.ports.push_back({.role = Role::kAudioOut, .index = 1, .symbol = "out_right", .name = "Right"});
    }
    control(*width);
  }
  return l;
}

void setPortValue(play::PortValues& values, const Port& port, float value) {
  switch (port.role) {
    case Role::kInlet: values.inlet[port.index] = value; break;
    case Role::kNumber: values.number = value; break;
    case Role::kTuning: values.tuning = value; break;
    case Role::kClean: values.clean = value; break;
    case Role::kGain: values.gainDb = value; break;
    case Role::kTremolo: values.tremoloHz = value; break;
    case Role::kWidth: values.width = value; break;
    default: break;  // not a control the player takes
  }
}

play::PortValues defaults(const Layout& layout) {
  play::PortValues v;
  for (const Port& p : layout.ports) setPortValue(v, p, static_cast<float>(p.value));
  return v;
}

}  // namespace lv2ports
