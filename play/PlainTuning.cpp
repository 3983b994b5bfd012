// Plain equal temperament behind the tuning's interface.
#include "play/PlainTuning.h"

#include <math.h>

namespace play {
namespace {

constexpr double kA4Note = 69.0;
constexpr double kA4Hz = 440.0;
// The mandolin's strings peak near 2.7 times the pluck amplitude.
constexpr float kMandolinGain = 0.26f;
constexpr float kBowedGain = 0.5f;

double equalTempered(double note) { return kA4Hz * exp2((note - kA4Note) / 12.0); }

}  // namespace

MandolinSetting mandolinSetting(double note, double) {
  return {static_cast<float>(equalTempered(note)), kMandolinGain};
}

BowedSetting bowedSetting(double note, double) {
  return {static_cast<float>(equalTempered(note)), 0.15f, 0.5f, kBowedGain};
}

}  // namespace play
