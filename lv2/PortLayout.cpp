// The LV2 ports of the three plug-ins.
#include "lv2/PortLayout.h"

#include "facts/InstrumentFacts.h"

namespace lv2ports {
namespace {

// Port defaults that differ from the facts table's starting values, for
// playing from notes: a note at velocity 127 plucks at full amplitude, and
// the vibrato is a musical one, reached at full modulation wheel.
struct PlayingDefault {
  const char* stem;
  const char* inlet;
  double value;
};
constexpr PlayingDefault kPlayingDefaults[] = {
    {"mandolin", "pluck amplitude", 1.0},
    {"bowed", "vibrato frequency", 5.0},
    {"bowed", "vibrato depth", 0.02},
};

// dripple~ at its starting values peaks near +24 to +30 dBFS (30 s renders,
// seeds 0 to 3): this brings it near -6 dBFS.
constexpr double kDrippleGainDb = -35.0;

std::string symbolOf(const char* name) {
  std::string s = name;
  for (char& c : s) {
    if (c == ' ') c = '_';
  }
  return s;
}

std::string capitalised(const std::string& s) {
  std::string c = s;
  if (!c.empty() && c[0] >= 'a' && c[0] <= 'z') c[0] = static_cast<char>(c[0] - 'a' + 'A');
  return c;
}

}  // namespace

Layout layout(const std::string& stem) {
  const facts::Instrument& f = facts::byStem(stem);
  const bool notes = stem != "dripple";
  Layout l;
  l.stem = stem;
  l.uri = std::string(kUriBase) + stem;
  l.name = capitalised(stem);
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

  for (int i = 0; i < f.inletCount(); ++i) {
    const facts::Inlet& in = f.inlets[i];
    Port p{.role = Role::kInlet,
           .index = i,
           .symbol = symbolOf(in.name),
           .name = capitalised(in.name),
           .lo = in.lo,
           .hi = in.hi,
           .value = in.sounding,
           .unit = in.unit};
    for (const PlayingDefault& d : kPlayingDefaults) {
      if (stem == d.stem && std::string(in.name) == d.inlet) p.value = d.value;
    }
    if (notes && p.symbol == "frequency") {
      p.name = "Frequency of A4";
      p.comment = "The pitch of MIDI note 69; every note is tuned relative to it.";
    }
    if (stem == "bowed" && (p.symbol == "bow_position" || p.symbol == "bow_velocity")) {
      p.comment = "Played as set when tuning is off; with tuning on, each note sets its own.";
    }
    if (stem == "bowed" && p.symbol == "vibrato_depth") p.comment = "Reached at full modulation wheel (CC 1).";
    l.ports.push_back(p);
  }

  if (f.listMessage) {
    const bool mic = std::string(f.listMessage->name) == "mic";
    l.ports.push_back({.role = Role::kNumber,
                       .index = -1,
                       .symbol = f.listMessage->name,
                       .name = mic ? "Excitation table" : "Seed",
                       .lo = static_cast<double>(f.listMessage->lo),
                       .hi = static_cast<double>(f.listMessage->hi),
                       .value = 0.0,
                       .integer = true,
                       .comment = mic ? "Which of the twelve pluck tables a note plays."
                                      : "Restarts the random rain from this number."});
  }
  if (notes) {
    l.ports.push_back({.role = Role::kTuning,
                       .index = -1,
                       .symbol = "tuning",
                       .name = "Tuning",
                       .lo = 0.0,
                       .hi = 1.0,
                       .value = 1.0,
                       .toggle = true,
                       .comment = "On: notes sound in tune. Off: a note's equal-tempered frequency goes to the "
                                  "frequency inlet unchanged and every port plays as set."});
    l.ports.push_back({.role = Role::kClean,
                       .index = -1,
                       .symbol = "clean",
                       .name = "Clean output",
                       .lo = 0.0,
                       .hi = 1.0,
                       .value = 1.0,
                       .toggle = true,
                       .comment = "On: a level per note and a DC-blocking filter. Off: the objects' raw output."});
  }
  l.ports.push_back({.role = Role::kGain,
                     .index = -1,
                     .symbol = "gain",
                     .name = "Gain",
                     .lo = play::Player::kLowestGainDb,
                     .hi = play::Player::kHighestGainDb,
                     .value = notes ? 0.0 : kDrippleGainDb,
                     .unit = "dB"});
  // The tuning files' reports, after every existing port (their indices stay).
  if (notes) l.ports.push_back({.role = Role::kNotifyOut, .index = -1, .symbol = "notify", .name = "Notify"});
  return l;
}

play::PortValues defaults(const Layout& layout) {
  play::PortValues v;
  for (const Port& p : layout.ports) {
    switch (p.role) {
      case Role::kInlet: v.inlet[p.index] = static_cast<float>(p.value); break;
      case Role::kNumber: v.number = static_cast<float>(p.value); break;
      case Role::kTuning: v.tuning = static_cast<float>(p.value); break;
      case Role::kClean: v.clean = static_cast<float>(p.value); break;
      case Role::kGain: v.gainDb = static_cast<float>(p.value); break;
      default: break;
    }
  }
  return v;
}

}  // namespace lv2ports
