// The note-to-inlet mappings of mandolin~ and bowed~ (see NoteTuning.h).
#include "play/NoteTuning.h"

#include <math.h>

#include "play/TuningTables.h"

namespace play {

namespace {

constexpr double kLowestNote = 0.0;
constexpr double kHighestNote = 127.0 + 2.0;  // the top note bent up
constexpr double kLowestRate = 8000.0;
constexpr double kHighestRate = 384000.0;

// Each string loop of mandolin~ is one sample longer than the period its
// lines are set to: the loop reads its string's previous output. The loss
// filter's half sample is already taken off in the voice, and the allpass
// that makes the fraction is within 0.3 cent of its nominal delay up to
// 2.1 kHz at 44.1 kHz, so the one sample is the whole correction.
constexpr double kMandolinLoopExtra = 1.0;
// The longest string delay the voice's lines hold (2048 slots, one kept for
// the write), over the default detune: notes below it play at the lowest
// period the string reaches.
constexpr double kMandolinLongestPeriod = 2047.0 * 0.995 + 0.5 - kMandolinLoopExtra;
// The shortest useful period: two samples, the Nyquist frequency.
constexpr double kShortestPeriod = 2.0;

double clampNote(double note) {
  if (!(note == note)) return 69.0;
  if (note < kLowestNote) return kLowestNote;
  if (note > kHighestNote) return kHighestNote;
  return note;
}

double clampRate(double rate) {
  if (!(rate >= kLowestRate)) return kLowestRate;
  if (rate > kHighestRate) return kHighestRate;
  return rate;
}

// Index of the calibrated rate nearest `rate`, by ratio.
template <class Rate>
int nearestRate(const Rate* rates, int count, double rate) {
  int best = 0;
  double bestDistance = fabs(log(rate / rates[0].sampleRate));
  for (int k = 1; k < count; ++k) {
    const double distance = fabs(log(rate / rates[k].sampleRate));
    if (distance < bestDistance) {
      best = k;
      bestDistance = distance;
    }
  }
  return best;
}

// Linear interpolation in a per-note table at a fractional note, holding
// the end values beyond the table.
float interpolate(const float* values, int lowest, int count, double note) {
  const double position = note - lowest;
  if (position <= 0.0) return values[0];
  if (position >= count - 1) return values[count - 1];
  const int k = static_cast<int>(position);
  const double t = position - k;
  return static_cast<float>(values[k] + t * (values[k + 1] - values[k]));
}

}  // namespace

double equalTemperedHz(double note) { return 440.0 * exp2((note - 69.0) / 12.0); }

MandolinSetting mandolinSetting(double note, double sampleRate) {
  note = clampNote(note);
  sampleRate = clampRate(sampleRate);
  double period = sampleRate / equalTemperedHz(note) - kMandolinLoopExtra;
  if (period > kMandolinLongestPeriod) period = kMandolinLongestPeriod;
  if (period < kShortestPeriod) period = kShortestPeriod;
  const tables::MandolinRate& table =
      tables::kMandolinRates[nearestRate(tables::kMandolinRates, tables::kMandolinRateCount, sampleRate)];
  return {static_cast<float>(sampleRate / period),
          interpolate(table.gain, tables::kMandolinLowestNote, tables::kMandolinNoteCount, note)};
}

BowedSetting bowedSetting(double note, double sampleRate) { return bowedBentSetting(note, note, sampleRate); }

BowedSetting bowedBentSetting(double playedNote, double bentNote, double sampleRate) {
  playedNote = clampNote(playedNote);
  bentNote = bentNote == bentNote ? clampNote(bentNote) : playedNote;
  sampleRate = clampRate(sampleRate);
  const int rateIndex = nearestRate(tables::kBowedRates, tables::kBowedRateCount, sampleRate);
  const tables::BowedRate& table = tables::kBowedRates[rateIndex];
  // The played note's nearest calibrated note: its bow, and its regime's
  // multiple. Beyond the calibrated notes the end note's setting is
  // transposed: the regime a setting finds holds over a few semitones.
  double nearest = floor(playedNote + 0.5);
  if (nearest < tables::kBowedLowestNote) nearest = tables::kBowedLowestNote;
  if (nearest > tables::kBowedHighestNote) nearest = tables::kBowedHighestNote;
  const tables::BowedNote& entry = table.notes[static_cast<int>(nearest) - tables::kBowedLowestNote];
  // The multiple along the bend: the unbent note's at 0, the calibrated
  // bends' either side, linear between them.
  const double points[] = {tables::kBowedBends[0], tables::kBowedBends[1], 0.0, tables::kBowedBends[2],
                           tables::kBowedBends[3]};
  const double ratios[] = {entry.bent[0], entry.bent[1], entry.ratio, entry.bent[2], entry.bent[3]};
  constexpr int kPoints = sizeof(points) / sizeof(points[0]);
  const double bend = bentNote - playedNote;
  double ratio = ratios[0];
  if (bend >= points[kPoints - 1]) {
    ratio = ratios[kPoints - 1];
  } else if (bend > points[0]) {
    int k = 0;
    while (bend > points[k + 1]) ++k;
    const double t = (bend - points[k]) / (points[k + 1] - points[k]);
    ratio = ratios[k] + t * (ratios[k + 1] - ratios[k]);
  }
  // At a rate between the calibrated ones the nearest one's multiple holds
  // only for some notes: the string's regimes move with the rate (48 kHz
  // settings at 96 kHz kept 23 of the 49 notes within 10 cents).
  const double inlet = ratio * equalTemperedHz(bentNote);
  return {static_cast<float>(inlet), entry.bowPosition, entry.bowVelocity, entry.gain};
}

}  // namespace play
