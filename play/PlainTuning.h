// Note -> inlet mapping in plain equal temperament (A4 = MIDI 69 = 440 Hz),
// with the object's own default bow and a fixed level per instrument.
// Stands in for the calibrated tuning until it lands.
#pragma once

namespace play {

struct MandolinSetting {
  float frequency;  // value for the frequency inlet, Hz
  float gain;       // level that brings a velocity-127 note at the default ports near -3 dBFS peak
};
MandolinSetting mandolinSetting(double note, double sampleRate);

struct BowedSetting {
  float frequency;
  float bowPosition;
  float bowVelocity;
  float gain;
};
BowedSetting bowedSetting(double note, double sampleRate);

}  // namespace play
