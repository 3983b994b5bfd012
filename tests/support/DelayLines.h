// The delay a LinearDelay currently realises, read from its indices and
// weights, for the tests of the instruments that tune with it.
#pragma once

#include "elements/LinearDelay.h"

// In samples, 0 .. length.
inline double lineDelay(const LinearDelay& line) {
  double d = line.writeIndex - (line.readIndex + static_cast<double>(line.fraction));
  if (d < 0.0) d += line.length;
  return d;
}
