// The progress line of long runs.
#include "Progress.h"

#include <stdio.h>

#include <algorithm>

#include "Platform.h"

namespace maxhost {
namespace {
// A run that has taken this long shows its progress.
constexpr double kProgressAfterSeconds = 2.0;
constexpr double kProgressEverySeconds = 0.5;

// The cast is needed because fractional seconds do not convert implicitly to the clock's integer
// ticks.
std::chrono::steady_clock::duration seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}
}  // namespace

Progress::Progress(bool quiet, int64_t total, double rate)
    : enabled_(!quiet && stderrIsTerminal()),
      total_(total),
      rate_(rate),
      next_(Clock::now() + seconds(kProgressAfterSeconds)) {}

void Progress::update(int64_t done) {
  // Only every 64th call goes on to read the clock.
  if (!enabled_ || (++calls_ & 63) != 0) return;
  const auto now = Clock::now();
  if (now < next_) return;
  next_ = now + seconds(kProgressEverySeconds);
  // The carriage return redraws the same line; the percentage is capped at 100, and a total of 0
  // shows 100 instead of dividing by zero.
  fprintf(stderr, "\rmaxhost: %.1f s of %.1f s (%d%%)  ", static_cast<double>(done) / rate_,
          static_cast<double>(total_) / rate_,
          total_ > 0 ? static_cast<int>(std::min<int64_t>(100, 100 * done / total_)) : 100);
  shown_ = true;
}

void Progress::finish() {
  if (shown_) fprintf(stderr, "\n");
  // A repeated call then prints no second newline.
  shown_ = false;
}

}  // namespace maxhost
