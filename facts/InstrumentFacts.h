// The description of each instrument, in one table: its inlets with their
// names, the number each starts with, the range a patch plays it in, a value
// a musician can start from and a unit; its outlets and messages; and the
// stem that names its files ("mandolin" for tests/reference/scores/
// mandolin-*.score, tests/stage/seeds/mandolin/, fuzz_mandolin).
//
// Its `playing` part describes the playing layer's controls (the LV2
// ports): symbols, names, ranges, defaults, units, scale points, and which
// inlet each drives or that it is the layer's own.
//
// Hosts show it (maxhost info), generators write from it (the LV2 port
// descriptions, the Pd help patches), and the tests check the plug-ins
// against it (FactsTest). It describes; it includes nothing of an
// instrument's code.
//
// Look an instrument up by its object name; an unknown name is an error, so
// a mistyped one never gets another instrument's values.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace facts {

struct Inlet {
  const char* name;
  float creation;         // the stored number after creation
  double lo, hi;          // the useful range
  float sounding;         // in range; all inlets at these values, the instrument sounds
  const char* unit = "";  // "Hz", or "" for a plain number
};

// A named value of a control that takes a few values only (the pluck
// tables of "mic").
struct ScalePoint {
  const char* label;
  double value;
};

// What a control of the playing layer does.
enum class Drives {
  kInlet,    // an object inlet (`Control::inlet`), through the instrument's note mapping
  kNumber,   // the list message's number ("mic N", "seed N"), sent when it changes
  kTuning,   // the layer's own: notes through the tuning
  kClean,    // the layer's own: per-note level, DC filter, limiter
  kGain,     // the layer's own: the output gain, dB
  kTremolo,  // the layer's own: the rate at which held notes are plucked again, Hz
  kWidth,    // the layer's own: one outlet's notes spread over a left and a right output, 0 .. 1
};

// One control of the playing layer (an LV2 control port): what hosts show
// and what it drives. Its value reaches the object as it is unless the
// comment says how the note mapping turns it into the inlet's value.
struct Control {
  const char* symbol;  // stable: sessions store values by it
  const char* name;
  Drives drives;
  const char* inlet = nullptr;             // kInlet: the inlet's name
  double lo = 0.0, hi = 0.0, value = 0.0;  // range and default
  const char* unit = "";                   // "Hz", "dB", "s", "cents", or "" for a plain number
  bool integer = false;
  bool toggle = false;
  bool logarithmic = false;  // hosts move it on a logarithmic scale
  bool enumeration = false;  // one of scalePoints only
  std::vector<ScalePoint> scalePoints = {};
  const char* comment = "";
  // With tuning on, the factor on the note's calibrated inlet value at the
  // ends of the control's range (1 at its default, in between linear on
  // either side); {0, 0} when the control plays as set.
  double tunedLo = 0.0, tunedHi = 0.0;
};

// How the instrument is played from notes and controls: the LV2 plug-in.
struct Playing {
  const char* name;  // what hosts list
  bool notes;        // played from MIDI notes (else a generator)
  // In port order, after the audio outputs and the MIDI input; the latency
  // output follows the gain control, and the controls after it follow the
  // latency (added later: every earlier port keeps its index). A width
  // control is placed after the notify output, with the right output.
  std::vector<Control> controls;
};

// A named list message that takes one integer ("mic 3", "seed 7").
struct ListMessage {
  const char* name;
  int lo, hi;  // the useful range of its number
};

struct Instrument {
  const char* object;   // "mandolin~"
  const char* stem;     // "mandolin"
  const char* summary;  // one line: what it is
  std::vector<Inlet> inlets;
  std::vector<const char*> outlets;          // their names, left to right
  bool intHandler = false;                   // an int message of its own (else ints arrive as floats)
  bool bang = false;                         // has a bang handler ...
  bool bangSounds = false;                   // ... which starts a sound (else it silences)
  const ListMessage* listMessage = nullptr;  // "mic", "seed", or none
  Playing playing = {};

  int inletCount() const { return static_cast<int>(inlets.size()); }
  int outletCount() const { return static_cast<int>(outlets.size()); }
  // The plug-in's audio outputs: its outlets, or a left and a right for a
  // one-outlet instrument whose notes a width control spreads.
  int outputCount() const;
  // Index of the inlet called `name`; throws std::invalid_argument if there
  // is none.
  int inlet(const std::string& name) const;
  // The playing control called `symbol`; throws std::invalid_argument if
  // there is none.
  const Control& control(const std::string& symbol) const;
  // The playing control that drives inlet `i`; null if none does.
  const Control* controlOf(int i) const;
};

// For test names and messages.
inline void PrintTo(const Instrument& i, std::ostream* os) { *os << i.object; }

// The three instruments, in the order mandolin~, dripple~, bowed~.
const std::vector<Instrument>& all();
// By object name ("bowed~"); null for a name that is not an instrument.
const Instrument* find(const std::string& object);
// By object name; throws std::invalid_argument naming the known ones.
const Instrument& instrument(const std::string& object);
// By stem ("bowed"); throws std::invalid_argument likewise.
const Instrument& byStem(const std::string& stem);

}  // namespace facts
