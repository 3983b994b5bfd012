// The facts table of the three instruments.
#include "InstrumentFacts.h"

#include <stdexcept>

#include "dripple/DropResonator.h"

namespace facts {
namespace {

// Far below the float limit that a runaway loop would reach.
constexpr double kPeakLimit = 1e8;
// Dense drops retune dripple~'s resonators while they ring and can pump
// them up within the ranges too, until one passes its limit and starts again
// from silence: an outlet then stays within the output stage's difference of
// two sums of three resonators (4 x 2 x 3 x the limit), times a gain of at
// most 1.0000161.
constexpr double kDripplePeakLimit = 24.0 * DropResonator::kPumpedLimit * 1.0000161;

std::string knownNames() {
  std::string names;
  for (const Instrument& i : all()) names += std::string(names.empty() ? "" : ", ") + i.object;
  return names;
}

}  // namespace

const std::vector<Instrument>& all() {
  static const std::vector<Instrument> instruments = {
      {"mandolin~",
       "mandolin",
       {
           {"pluck amplitude", 0.3f, 0.0, 1.0, 0.3f},
           {"pluck position", 0.4f, 0.0, 1.0, 0.4f},
           {"damping", 0.0f, 0.0, 1.0, 0.99f},  // 0 mutes the strings
           {"detune", 0.995f, 0.9, 1.1, 0.995f},
           {"excitation rate", 0.0f, 0.0, 2.0, 1.0f},  // 0 holds the pluck table on its first value
           {"frequency", 440.0f, 20.0, 2000.0, 440.0f},
       },
       1,
       false,
       true,
       true,
       "mic",
       kPeakLimit},
      {"dripple~",
       "dripple",
       {
           {"drop density", 4.0f, 0.0, 500.0, 4.0f},
           {"base frequency", 500.0f, 50.0, 4000.0, 500.0f},
           {"spacing", 0.9f, 0.0, 1.0, 0.25f},
           {"spread", 0.9f, 0.0, 1.0, 0.25f},
       },
       2,
       true,
       true,
       false,
       "seed",
       kDripplePeakLimit},
      {"bowed~",
       "bowed",
       {
           {"bow slope", 0.5f, 0.0, 5.0, 0.5f},
           {"bow position", 0.15f, 0.0, 1.0, 0.15f},
           {"bow velocity", 0.5f, 0.0, 1.0, 0.5f},
           {"vibrato frequency", 0.5f, 0.0, 10.0, 0.5f},
           {"vibrato depth", 0.05f, 0.0, 0.5, 0.05f},
           {"frequency", 440.0f, 20.0, 2000.0, 440.0f},
       },
       1,
       false,
       false,
       false,
       nullptr,
       kPeakLimit},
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
