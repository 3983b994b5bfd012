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

// The output gain after everything else (play::Player glides it).
constexpr double kLowestGainDb = -70.0, kHighestGainDb = 12.0;

Control gain(double value) {
  return {.symbol = "gain",
          .name = "Gain",
          .drives = Drives::kGain,
          .lo = kLowestGainDb,
          .hi = kHighestGainDb,
          .value = value,
          .unit = "dB",
          .comment = "The output gain after everything else, glided over about 10 ms when it moves."};
}

// An on/off port, on by default.
Control toggle(const char* symbol, const char* name, Drives drives, const char* comment) {
  return {.symbol = symbol,
          .name = name,
          .drives = drives,
          .lo = 0.0,
          .hi = 1.0,
          .value = 1.0,
          .toggle = true,
          .comment = comment};
}

const Control kTuning = toggle("tuning", "Tuning", Drives::kTuning,
                               "On: notes sound in tune. Off: a note's equal-tempered frequency goes to the "
                               "frequency inlet unchanged and every port plays as set.");
const Control kClean = toggle("clean", "Clean output", Drives::kClean,
                              "On: a level per note, a DC-blocking filter and a safety limiter (ceiling -1 dBFS, "
                              "knee from -6 dBFS). Off: the objects' raw output.");
// dripple~ has no notes (so no level per note) and no DC to block: its
// clean output is the limiter alone, added after its gain so that saved
// sessions keep their ports' indices.
const Control kDrippleClean = toggle("clean", "Clean output", Drives::kClean,
                                     "On: a safety limiter (ceiling -1 dBFS, knee from -6 dBFS), bit-exact below "
                                     "the knee. Off: the object's raw output times the gain.");

// The notes of a one-outlet instrument spread over two outputs by pitch
// (play::Player::panOf): added after every earlier port, so it comes last.
const Control kWidth{.symbol = "width",
                     .name = "Width",
                     .drives = Drives::kWidth,
                     .lo = 0.0,
                     .hi = 1.0,
                     .value = 0.0,
                     .comment =
                         "Spreads the notes across the left and right outputs by pitch, low keys left and high "
                         "keys right, each placed at its note-on; 0: both outputs carry the same mono mix. Left "
                         "plus right is always twice the mono mix, so a mono fold-down keeps its level."};

// A control that plays its inlet as set, over the inlet's useful range.
Control plain(const char* symbol, const char* name, const char* inlet, double lo, double hi, double value,
              const char* unit = "", const char* comment = "") {
  return {.symbol = symbol,
          .name = name,
          .drives = Drives::kInlet,
          .inlet = inlet,
          .lo = lo,
          .hi = hi,
          .value = value,
          .unit = unit,
          .comment = comment};
}

const Control kFrequencyOfA4 = plain("frequency", "Frequency of A4", "frequency", 20.0, 2000.0, 440.0, "Hz",
                                     "The pitch of MIDI note 69; every note is tuned relative to it.");

// The twelve pluck tables, by the number "mic" takes.
std::vector<ScalePoint> pluckTables() {
  static const char* const kLabels[] = {"Table 0", "Table 1", "Table 2", "Table 3", "Table 4",  "Table 5",
                                        "Table 6", "Table 7", "Table 8", "Table 9", "Table 10", "Table 11"};
  std::vector<ScalePoint> points;
  for (int i = 0; i < 12; ++i) points.push_back({kLabels[i], static_cast<double>(i)});
  return points;
}

}  // namespace

const std::vector<Instrument>& all() {
  static const std::vector<Instrument>
      instruments =
          {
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
               .listMessage = &kMic,
               .playing = {.name = "Mandolin",
                           .notes = true,
                           .controls =
                               {
                                   plain("pluck_amplitude", "Pluck amplitude", "pluck amplitude", 0.0, 1.0, 1.0, "",
                                         "At velocity 127; the velocity curve scales it."),
                                   plain("pluck_position", "Pluck position", "pluck position", 0.0, 1.0, 0.4),
                                   {.symbol = "decay",
                                    .name = "Decay",
                                    .drives = Drives::kInlet,
                                    .inlet = "damping",
                                    .lo = 0.1,
                                    .hi = 20.0,
                                    .value = 2.5,
                                    .unit = "s",
                                    .logarithmic = true,
                                    .comment = "The time a held note's fundamental takes to fall 60 dB; each note's "
                                               "damping follows from it. The string's own losses cap it: about 2.4 s "
                                               "at MIDI 84, 100 s at MIDI 62 (44.1 kHz)."},
                                   plain("detune", "Detune", "detune", 0.9, 1.1, 0.995, "",
                                         "The two strings' spread around the note: 1 plays them in unison."),
                                   plain("excitation_rate", "Excitation rate", "excitation rate", 0.0, 2.0, 1.0, "",
                                         "The pluck table's speed: 1 plays it as recorded, at any sample rate."),
                                   kFrequencyOfA4,
                                   {.symbol = "mic",
                                    .name = "Excitation table",
                                    .drives = Drives::kNumber,
                                    .lo = 0.0,
                                    .hi = 11.0,
                                    .value = 0.0,
                                    .integer = true,
                                    .enumeration = true,
                                    .scalePoints = pluckTables(),
                                    .comment = "Which of the twelve pluck tables the next note plays."},
                                   kTuning,
                                   kClean,
                                   gain(0.0),
                                   {.symbol = "tremolo",
                                    .name = "Tremolo",
                                    .drives = Drives::kTremolo,
                                    .lo = 0.0,
                                    .hi = 16.0,
                                    .value = 0.0,
                                    .unit = "Hz",
                                    .comment = "Held notes plucked again at this rate, down and up strokes with a "
                                               "player's variation in level and timing; 0: off. CC 20 sets it too "
                                               "(0 .. 127: 0 .. 16 Hz); the faster of the two plays."},
                                   kWidth,
                               }}},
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
               .listMessage = &kSeed,
               .playing =
                   {.name = "Dripple",
                    .notes = false,
                    .controls =
                        {
                            plain("drop_density", "Drop density", "drop density", 0.0, 500.0, 4.0),
                            plain("base_frequency", "Base frequency", "base frequency", 50.0, 4000.0, 500.0, "Hz"),
                            plain("spacing", "Spacing", "spacing", 0.0, 1.0, 0.25),
                            plain("spread", "Spread", "spread", 0.0, 1.0, 0.25),
                            {.symbol = "seed",
                             .name = "Seed",
                             .drives = Drives::kNumber,
                             .lo = 0.0,
                             .hi = 16777215.0,
                             .value = 0.0,
                             .integer = true,
                             .comment = "Restarts the random rain from this number."},
                            // The rain at its default controls peaks near +24 to +30 dBFS (30 s
                            // renders, seeds 0 to 3): this brings it near -6 dBFS.
                            gain(-35.0),
                            kDrippleClean,
                        }}},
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
               .outlets = {"out"},
               .playing =
                   {.name = "Bowed",
                    .notes = true,
                    .controls =
                        {
                            plain("bow_slope", "Bow slope", "bow slope", 0.0, 5.0, 0.5),
                            {.symbol = "bow_position",
                             .name = "Bow position",
                             .drives = Drives::kInlet,
                             .inlet = "bow position",
                             .lo = 0.0,
                             .hi = 1.0,
                             .value = 0.15,
                             .comment = "Tuning off: the bow position as set. Tuning on: each note's own "
                                        "calibrated position, moved by this control within what stays in tune "
                                        "(the default leaves it as calibrated).",
                             .tunedLo = 0.98,
                             .tunedHi = 1.03},
                            {.symbol = "bow_velocity",
                             .name = "Bow velocity",
                             .drives = Drives::kInlet,
                             .inlet = "bow velocity",
                             .lo = 0.0,
                             .hi = 1.0,
                             .value = 0.5,
                             .comment = "Tuning off: the bow velocity as set. Tuning on: each note's own "
                                        "calibrated velocity, scaled by this control within what stays in tune "
                                        "(the default leaves it as calibrated).",
                             .tunedLo = 0.8,
                             .tunedHi = 1.25},
                            plain("vibrato_frequency", "Vibrato frequency", "vibrato frequency", 0.0, 10.0, 5.0, "Hz"),
                            {.symbol = "vibrato_depth",
                             .name = "Vibrato depth",
                             .drives = Drives::kInlet,
                             .inlet = "vibrato depth",
                             .lo = 0.0,
                             .hi = 100.0,
                             .value = 20.0,
                             .unit = "cents",
                             .comment = "The vibrato's swing in cents of frequency, either way, reached at full "
                                        "modulation wheel (CC 1)."},
                            kFrequencyOfA4,
                            kTuning,
                            kClean,
                            gain(0.0),
                            kWidth,
                        }}},
          };
  return instruments;
}

int Instrument::inlet(const std::string& name) const {
  for (size_t i = 0; i < inlets.size(); ++i) {
    if (name == inlets[i].name) return static_cast<int>(i);
  }
  throw std::invalid_argument(std::string(object) + " has no inlet '" + name + "'");
}

int Instrument::outputCount() const {
  for (const Control& c : playing.controls) {
    if (c.drives == Drives::kWidth && outletCount() == 1) return 2;
  }
  return outletCount();
}

const Control& Instrument::control(const std::string& symbol) const {
  for (const Control& c : playing.controls) {
    if (symbol == c.symbol) return c;
  }
  throw std::invalid_argument(std::string(object) + " has no control '" + symbol + "'");
}

const Control* Instrument::controlOf(int i) const {
  for (const Control& c : playing.controls) {
    if (c.drives == Drives::kInlet && inlet(c.inlet) == i) return &c;
  }
  return nullptr;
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
