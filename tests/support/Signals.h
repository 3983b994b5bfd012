// What a listener would measure in a rendered signal: its level and its
// pitch.
#pragma once

#include <math.h>
#include <stddef.h>

#include <vector>

namespace signals {

// Root mean square of samples from .. to - 1.
inline double rms(const std::vector<float>& x, size_t from, size_t to) {
  double s = 0.0;
  for (size_t i = from; i < to; ++i) s += static_cast<double>(x[i]) * x[i];
  return sqrt(s / static_cast<double>(to - from));
}

// Fundamental by the cumulative mean normalised difference (the first clear
// dip, refined by a parabola), and how periodic the stretch is at that lag
// (1 = exactly periodic). Uses samples from .. to - 1; periods up to
// `maxLag` samples. hz is 0 where no period is found.
struct Pitch {
  double hz = 0.0;
  double periodicity = 0.0;
};

inline Pitch trackPitch(const std::vector<float>& x, size_t from, size_t to, double rate, int maxLag = 1000) {
  const size_t window = to - from - static_cast<size_t>(maxLag) - 1;
  std::vector<double> d(static_cast<size_t>(maxLag) + 1, 0.0), cmnd(static_cast<size_t>(maxLag) + 1, 1.0);
  double running = 0.0;
  for (int lag = 1; lag <= maxLag; ++lag) {
    for (size_t i = from; i < from + window; ++i) {
      const double e = x[i] - x[i + static_cast<size_t>(lag)];
      d[static_cast<size_t>(lag)] += e * e;
    }
    running += d[static_cast<size_t>(lag)];
    cmnd[static_cast<size_t>(lag)] = d[static_cast<size_t>(lag)] * lag / running;
  }
  int lag = 2;
  while (lag < maxLag && cmnd[static_cast<size_t>(lag)] >= 0.1) ++lag;
  while (lag < maxLag && cmnd[static_cast<size_t>(lag) + 1] < cmnd[static_cast<size_t>(lag)]) ++lag;
  if (lag >= maxLag) return {};
  const double a = cmnd[static_cast<size_t>(lag) - 1], b = cmnd[static_cast<size_t>(lag)],
               c = cmnd[static_cast<size_t>(lag) + 1];
  const double shift = (a - 2 * b + c) != 0.0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
  double energy = 0.0;
  for (size_t i = from; i < from + window; ++i) energy += static_cast<double>(x[i]) * x[i];
  return {rate / (lag + shift), 1.0 - d[static_cast<size_t>(lag)] / (2.0 * energy)};
}

}  // namespace signals
