// The level line of one channel.
#include "LevelMeter.h"

#include <stdio.h>

namespace maxhost {

// Turns the totals from add() and addSaturated() into text, naming NaN and held samples only when
// there are some.
std::string LevelMeter::describe() const {
  char text[160];
  // add() keeps NaN out of the peak, so a zero peak alone does not prove silence.
  if (peak_ == 0.0f && notANumber_ == 0) {
    snprintf(text, sizeof text, "silent");
  } else if (std::isinf(peak_)) {
    snprintf(text, sizeof text, "peak inf");
  } else {
    // A peak of 0.5 gives -6.02 dBFS.
    snprintf(text, sizeof text, "peak %.6g (%+.2f dBFS)", static_cast<double>(peak_),
             20.0 * std::log10(static_cast<double>(peak_)));
  }
  std::string line = text;
  line += ", " + std::to_string(beyondFullScale_) + " of " + std::to_string(samples_) + " samples outside [-1, 1]";
  if (notANumber_ > 0) line += ", " + std::to_string(notANumber_) + " not a number";
  if (saturated_ > 0) line += ", " + std::to_string(saturated_) + " held at the largest float";
  return line;
}

}  // namespace maxhost
