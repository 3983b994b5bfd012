// The presets of the three instruments: named sets of port values, by port
// symbol, over the layout's defaults. The VST3, CLAP and standalone builds
// offer them as programs; the LV2 bundle ships them as LV2 presets, written
// from this table at build time.
#pragma once

#include <string>
#include <vector>

#include "lv2/PortLayout.h"

namespace presets {

struct Setting {
  const char* symbol;
  float value;
};

struct Preset {
  const char* stem;  // the instrument
  const char* name;
  const char* comment;
  std::vector<Setting> settings;  // the ports it moves from their defaults
};

// The presets of `stem`, in the order hosts list them.
std::vector<const Preset*> forStem(const std::string& stem);

// The symbol of each control port of `layout` (every port but the audio
// outputs and the MIDI input), in port order: the plug-ins' parameters.
std::vector<const lv2ports::Port*> controls(const lv2ports::Layout& layout);

// The value of every control of `layout`, in port order, with the preset
// applied; throws std::invalid_argument for a symbol the layout lacks or a
// value outside its port's range.
std::vector<float> values(const lv2ports::Layout& layout, const Preset& preset);

}  // namespace presets
