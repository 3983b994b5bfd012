// The description of each instrument, in one table: its inlets with their
// names, the number each starts with, the range a patch plays it in, a value
// a musician can start from and a unit; its outlets and messages; and the
// stem that names its files ("mandolin" for tests/reference/scores/
// mandolin-*.score, tests/stage/seeds/mandolin/, fuzz_mandolin).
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

  int inletCount() const { return static_cast<int>(inlets.size()); }
  int outletCount() const { return static_cast<int>(outlets.size()); }
  // Index of the inlet called `name`; throws std::invalid_argument if there
  // is none.
  int inlet(const std::string& name) const;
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
