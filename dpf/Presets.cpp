// The presets. Each was measured with lv2render (peak level, pitch of the
// notes in tune, how long a note rings): README.md, "Presets".
#include "dpf/Presets.h"

#include <stdexcept>

namespace presets {
namespace {

// Port symbols only of ports whose meaning is settled: the mandolin's
// string decay and the bowed string's vibrato depth are changing, so no
// preset sets them yet.
const std::vector<Preset>& all() {
  static const std::vector<Preset> table = {
      // The first of each instrument is the defaults: VST3 hosts and the
      // standalone load program 0 when they start.
      {"mandolin", "Concert", "The defaults: plucked a little off the middle, both strings close in tune.", {}},
      {"mandolin",
       "Near the bridge",
       "Plucked close to the bridge: thin and bright.",
       {{"pluck_position", 0.12f}, {"mic", 1}, {"gain", -4.0f}}},
      {"mandolin",
       "Over the sound hole",
       "Plucked near the middle of the string: round and soft.",
       {{"pluck_position", 0.5f}, {"pluck_amplitude", 0.8f}, {"mic", 4}, {"gain", -2.0f}}},
      {"mandolin", "Unison", "The two strings in exact unison: no beating.", {{"detune", 1.0f}, {"gain", -4.0f}}},
      {"mandolin",
       "Warm course",
       "The second pluck table with a slightly slower excitation: a warmer course.",
       {{"mic", 2}, {"excitation_rate", 0.8f}, {"gain", -4.0f}}},
      {"mandolin",
       "Felt pick",
       "A slow, dark excitation: the attack of a soft pick.",
       {{"excitation_rate", 0.5f}, {"pluck_position", 0.3f}, {"mic", 6}, {"gain", -4.0f}}},
      {"mandolin",
       "Hard pick",
       "A fast excitation: a short, hard click at each pluck.",
       {{"excitation_rate", 2.0f}, {"pluck_position", 0.2f}, {"mic", 3}}},
      {"mandolin",
       "Accompaniment",
       "Quieter and darker, to sit under a melody.",
       {{"pluck_amplitude", 0.6f}, {"pluck_position", 0.45f}, {"mic", 9}, {"gain", -4.0f}}},

      // With tuning on, each note sets its own bow position and velocity,
      // and a friction curve far from the default pulls notes out of tune:
      // these move the curve within the range that stays in tune.
      {"bowed", "Concert", "The defaults: a steady bow, vibrato on the modulation wheel.", {}},
      {"bowed", "Light bow", "A gentler friction curve: a softer tone.", {{"bow_slope", 0.45f}, {"gain", -6.0f}}},
      {"bowed", "Firm bow", "A steeper friction curve: a firmer grip.", {{"bow_slope", 0.6f}, {"gain", -6.0f}}},
      {"bowed",
       "Fast vibrato",
       "A quick vibrato when the wheel is up.",
       {{"vibrato_frequency", 7.0f}, {"gain", -6.0f}}},
      {"bowed", "Slow vibrato", "A slow vibrato when the wheel is up.", {{"vibrato_frequency", 3.5f}, {"gain", -6.0f}}},
      {"bowed",
       "Gentle solo",
       "A gentle curve and an unhurried vibrato.",
       {{"bow_slope", 0.45f}, {"vibrato_frequency", 4.0f}, {"gain", -6.0f}}},
      {"bowed",
       "Intense solo",
       "A firm curve and a quick vibrato.",
       {{"bow_slope", 0.6f}, {"vibrato_frequency", 6.5f}, {"gain", -7.0f}}},
      {"bowed", "Section", "Lower in level, for chords.", {{"gain", -10.0f}}},

      {"dripple", "Light rain", "The defaults: a few drops a second.", {}},
      {"dripple",
       "Downpour",
       "Many drops at once, spread across the stereo field.",
       {{"drop_density", 60.0f}, {"spread", 0.8f}, {"gain", -50.0f}}},
      {"dripple",
       "Cave drips",
       "Single low drops, far apart.",
       {{"drop_density", 0.8f}, {"base_frequency", 250.0f}, {"spacing", 0.6f}, {"gain", -35.0f}}},
      {"dripple",
       "Tiny droplets",
       "High, quick drops close together.",
       {{"drop_density", 20.0f}, {"base_frequency", 2000.0f}, {"spacing", 0.15f}, {"gain", -40.0f}}},
  };
  return table;
}

}  // namespace

std::vector<const Preset*> forStem(const std::string& stem) {
  std::vector<const Preset*> found;
  for (const Preset& p : all()) {
    if (stem == p.stem) found.push_back(&p);
  }
  return found;
}

std::vector<const lv2ports::Port*> controls(const lv2ports::Layout& layout) {
  std::vector<const lv2ports::Port*> c;
  for (const lv2ports::Port& p : layout.ports) {
    // The latency and the notify output are the plug-in's reports to the
    // host, not controls.
    if (p.role != lv2ports::Role::kAudioOut && p.role != lv2ports::Role::kMidiIn &&
        p.role != lv2ports::Role::kLatency && p.role != lv2ports::Role::kNotifyOut) {
      c.push_back(&p);
    }
  }
  return c;
}

std::vector<float> values(const lv2ports::Layout& layout, const Preset& preset) {
  const std::vector<const lv2ports::Port*> ports = controls(layout);
  std::vector<float> v;
  for (const lv2ports::Port* p : ports) v.push_back(static_cast<float>(p->value));
  for (const Setting& s : preset.settings) {
    bool found = false;
    for (size_t i = 0; i < ports.size(); ++i) {
      if (ports[i]->symbol != s.symbol) continue;
      if (!(s.value >= ports[i]->lo && s.value <= ports[i]->hi))
        throw std::invalid_argument(std::string(preset.name) + ": " + s.symbol + " out of range");
      v[i] = s.value;
      found = true;
    }
    if (!found)
      throw std::invalid_argument(std::string(layout.stem) + " preset " + preset.name + ": no port " + s.symbol);
  }
  return v;
}

}  // namespace presets
