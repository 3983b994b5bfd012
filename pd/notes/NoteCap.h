// The highest frequency the note objects send: a quarter of the sample rate
// (a period of four samples), the cap the LV2 playing layer puts on a note's
// frequency. The mapping follows a note's pitch up to Nyquist and beyond
// (bowed~'s inlet sounds 1.2 to 1.3 times lower than the string), so the top
// notes in tune would ask for more than the strings can hold.
#pragma once

namespace pdnotes {

inline float cappedFrequency(float hz, double sampleRate) {
  const double highest = 0.25 * sampleRate;
  if (sampleRate > 0.0 && hz > highest) return static_cast<float>(highest);
  return hz;
}

}  // namespace pdnotes
