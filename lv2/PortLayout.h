// The ports of each LV2 plug-in, generated from the facts table's playing
// part: what the .ttl generator writes and what the plug-in connects, so
// the two cannot differ.
//
// Order: the audio outputs, the MIDI input (note instruments), then the
// playing controls in the facts' order (those that drive inlets, then mic
// or seed, tuning, clean, gain), the latency the plug-in reports (an
// output), the controls added after it (mandolin's tremolo), so that every
// earlier port keeps its index, (note instruments) the notify output: the
// tuning files' reports (lv2/TuningFiles.h), and last, where a width
// control spreads one outlet over two outputs, the right output and the
// width (the left keeps the mono output's index and symbol, "out").
#pragma once

#include <string>
#include <vector>

#include "facts/InstrumentFacts.h"
#include "play/Player.h"

namespace lv2ports {

inline constexpr const char* kUriBase = "http://physical-instruments.example/lv2/";

enum class Role { kAudioOut, kMidiIn, kInlet, kNumber, kTuning, kClean, kGain, kLatency, kTremolo, kNotifyOut, kWidth };

struct Port {
  Role role;
  int index;  // the output channel (kAudioOut) or the inlet (kInlet); else -1
  std::string symbol = "";
  std::string name = "";
  double lo = 0.0, hi = 0.0, value = 0.0;  // controls: range and default
  std::string unit = "";                   // "Hz", "dB", "s", "cents" or ""
  bool integer = false;
  bool toggle = false;
  bool logarithmic = false;
  bool enumeration = false;
  std::vector<facts::ScalePoint> scalePoints = {};
  std::string comment = "";
};

struct Layout {
  std::string stem;  // "mandolin"
  std::string uri;
  std::string name;         // what hosts list
  std::string pluginClass;  // "InstrumentPlugin" or "GeneratorPlugin"
  play::Instrument instrument;
  std::vector<Port> ports;
};

// By stem ("mandolin", "dripple", "bowed"); throws std::invalid_argument
// for another.
Layout layout(const std::string& stem);

// The port defaults as the player takes them.
play::PortValues defaults(const Layout& layout);

// `value` of `port` into the player's port values (every format's controls
// reach the player through this one mapping); a port the player does not
// take (audio, MIDI, the latency and notify outputs) leaves them as they are.
void setPortValue(play::PortValues& values, const Port& port, float value);

}  // namespace lv2ports
