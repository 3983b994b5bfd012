// What the tests know about each instrument, in one table: its inlets with
// the number each starts with, the range a patch plays it in and a value
// that makes it sound; its outlets and messages; and the stem that names its
// score, program and fuzzer files ("mandolin" for tests/reference/scores/
// mandolin-*.score, tests/stage/seeds/mandolin/, fuzz_mandolin).
//
// Look an instrument up by its object name; an unknown name is an error, so
// a mistyped one never gets another instrument's values. FactsTest checks the
// table against the plug-ins themselves.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace facts {

struct Inlet {
  const char* name;
  float creation;  // the stored number after creation
  double lo, hi;   // the useful range
  float sounding;  // in range; all inlets at these values, the instrument sounds
};

struct Instrument {
  const char* object;  // "mandolin~"
  const char* stem;    // "mandolin"
  std::vector<Inlet> inlets;
  int outlets;
  bool intHandler;          // an int message of its own (else ints arrive as floats)
  bool bang;                // has a bang handler ...
  bool bangSounds;          // ... which starts a sound (else it silences)
  const char* listMessage;  // "mic", "seed", or nullptr
  // With every inlet within its useful range the outlets stay below this.
  double peakLimit;

  int inletCount() const { return static_cast<int>(inlets.size()); }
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
