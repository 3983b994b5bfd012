// "maxhost: 12.0 s of 60.0 s" on a terminal, once a run has taken a while.
#pragma once

#include <stdint.h>

#include <chrono>

namespace maxhost {

class Progress {
 public:
  // Shows nothing when `quiet` or when standard error is not a terminal.
  Progress(bool quiet, int64_t total, double rate);
  // `done` samples computed; cheap enough to call every vector.
  void update(int64_t done);
  // Ends the progress line, if one was shown.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  int64_t total_;
  double rate_;
  Clock::time_point next_;
  unsigned calls_ = 0;
  bool shown_ = false;
};

}  // namespace maxhost
