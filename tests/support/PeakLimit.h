// How loud each instrument may get with every inlet within its useful range:
// its outlets stay below this.
#pragma once

#include <string.h>

#include "dripple/DropResonator.h"
#include "facts/InstrumentFacts.h"

namespace facts {

// Far below the float limit that a runaway loop would reach.
constexpr double kPeakLimit = 1e8;
// Dense drops retune dripple~'s resonators while they ring and can pump
// them up within the ranges too, until one reaches its limit and is held
// there: an outlet then stays within the output stage's difference of two
// sums of three resonators (4 x 2 x 3 x the limit), times a gain of at most
// 1.0000161.
constexpr double kDripplePeakLimit = 24.0 * DropResonator::kPumpedLimit * 1.0000161;

inline double peakLimit(const Instrument& i) { return strcmp(i.stem, "dripple") == 0 ? kDripplePeakLimit : kPeakLimit; }

}  // namespace facts
