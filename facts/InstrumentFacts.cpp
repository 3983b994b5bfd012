// The description of the three instruments.
#include "InstrumentFacts.h"

#include <stdexcept>

namespace facts {
namespace {

std::string knownNames() {
  std::string names;
  for (const Instrument& i : all()) names += std::string(names.empty() ? "" : ", ") + i.object;
  return names;
}

constexpr ListMessage kMic{"mic", 0, 11};
// Any 32-bit seed works; the range is the one a float carries exactly.
constexpr ListMessage kSeed{"seed", 0, 16777215};

}  // namespace

const std::vector<Instrument>& all() {
  static const std::vector<Instrument> instruments = {
      {.object = "mandolin~",
       .stem = "mandolin",
       .summary = "two slightly detuned plucked strings, excited from twelve pluck tables",
       .inlets =
           {
               {"pluck amplitude", 0.3f, 0.0, 1.0, 0.3f},
               {"pluck position", 0.4f, 0.0, 1.0, 0.4f},
               {"damping", 0.0f, 0.0, 1.0, 0.99f},  // 0 mutes the strings
               {"detune", 0.995f, 0.9, 1.1, 0.995f},
               {"excitation rate", 0.0f, 0.0, 2.0, 1.0f},  // 0 holds the pluck table on its first value
               {"frequency", 440.0f, 20.0, 2000.0, 440.0f, "Hz"},
           },
       .outlets = {"out"},
       .bang = true,
       .bangSounds = true,
       .listMessage = &kMic},
      {.object = "dripple~",
       .stem = "dripple",
       .summary = "stochastic water drops through three gliding resonators, panned at random",
       .inlets =
           {
               {"drop density", 4.0f, 0.0, 500.0, 4.0f},
               {"base frequency", 500.0f, 50.0, 4000.0, 500.0f, "Hz"},
               {"spacing", 0.9f, 0.0, 1.0, 0.25f},
               {"spread", 0.9f, 0.0, 1.0, 0.25f},
           },
       .outlets = {"left", "right"},
       .intHandler = true,
       .bang = true,
       .listMessage = &kSeed},
      {.object = "bowed~",
       .stem = "bowed",
       .summary = "a bowed string with a friction curve, vibrato and a body filter",
       .inlets =
           {
               {"bow slope", 0.5f, 0.0, 5.0, 0.5f},
               {"bow position", 0.15f, 0.0, 1.0, 0.15f},
               {"bow velocity", 0.5f, 0.0, 1.0, 0.5f},
               {"vibrato frequency", 0.5f, 0.0, 10.0, 0.5f, "Hz"},
               {"vibrato depth", 0.05f, 0.0, 0.5, 0.05f},
               {"frequency", 440.0f, 20.0, 2000.0, 440.0f, "Hz"},
           },
       .outlets = {"out"}},
  };
  return instruments;
}

int Instrument::inlet(const std::string& name) const {
  for (size_t i = 0; i < inlets.size(); ++i) {
    if (name == inlets[i].name) return static_cast<int>(i);
  }
  throw std::invalid_argument(std::string(object) + " has no inlet '" + name + "'");
}

const Instrument* find(const std::string& object) {
  for (const Instrument& i : all()) {
    if (object == i.object) return &i;
  }
  return nullptr;
}

const Instrument& instrument(const std::string& object) {
  if (const Instrument* i = find(object)) return *i;
  throw std::invalid_argument("'" + object + "' is not an instrument (known: " + knownNames() + ")");
}

const Instrument& byStem(const std::string& stem) {
  for (const Instrument& i : all()) {
    if (stem == i.stem) return i;
  }
  throw std::invalid_argument("'" + stem + "' names no instrument (known: " + knownNames() + ")");
}

}  // namespace facts
