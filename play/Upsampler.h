// Upsampler: raises a signal's rate by 1, 2, 4 or 8, one octave a stage.
// Each stage is a linear-phase halfband interpolator: between the input
// samples x[m - K] it inserts
//     y = 2 sum_{i=-K}^{K-1} p(2i + 1) x[m - K - i],
// p(k) = sin(pi k / 2) / (pi k) w(k) the halfband low-pass with a Kaiser
// window w, and passes x[m - K] itself through unchanged (the halfband's
// centre tap, 1/2, times the factor 2). So a stage delays by K input
// samples, and a signal that is already band-limited comes out with its
// samples in place, the new ones between them.
//
// The first stage, at the voices' own rate, keeps the band up to about
// 0.4 of that rate flat and removes the images above 0.6 by some 100 dB;
// the later stages only remove what lies far above the first stage's band
// and are short.
//
// The arithmetic is in double, each output rounded once to float, so the
// samples do not depend on how a caller cuts its blocks.
#pragma once

#include <math.h>
#include <string.h>

namespace play {

struct HalfbandStage {
  static constexpr int kMaxHalf = 16;  // K: taps on each side
  int half = 0;
  double taps[2 * kMaxHalf] = {};     // 2 p(2i + 1) for i = -K .. K-1
  double history[2 * kMaxHalf] = {};  // the last 2K inputs, newest first

  // A stage with K = `half` taps each side and a Kaiser window of `beta`.
  void init(int halfTaps, double beta) {
    half = halfTaps;
    // The whole halfband has 4K - 1 taps, k = -(2K - 1) .. 2K - 1.
    for (int i = -half; i < half; ++i) {
      const int k = 2 * i + 1;
      const double t = k / (2.0 * half - 1.0);  // -1 .. 1 over the filter
      const double window = besselI0(beta * sqrt(1.0 - t * t)) / besselI0(beta);
      taps[i + half] = 2.0 * sin(kPi * k / 2.0) / (kPi * k) * window;
    }
    clear();
  }
  void clear() { memset(history, 0, sizeof history); }
  bool silent() const {
    for (int i = 0; i < 2 * half; ++i) {
      if (history[i] != 0.0) return false;
    }
    return true;
  }

  // Two outputs per input: `out` gets 2n values.
  void process(const double* in, int n, double* out) {
    const int width = 2 * half;
    for (int m = 0; m < n; ++m) {
      memmove(history + 1, history, sizeof(double) * static_cast<size_t>(width - 1));
      history[0] = in[m];
      // history[j] is x[m - j]; x[m - K - i] is history[K + i].
      double sum = 0.0;
      for (int i = -half; i < half; ++i) sum += taps[i + half] * history[half + i];
      out[2 * m] = history[half];
      out[2 * m + 1] = sum;
    }
  }

 private:
  static constexpr double kPi = 3.141592653589793;
  // The modified Bessel function of the first kind, order 0, by its series.
  static double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64; ++k) {
      term *= (x / (2.0 * k)) * (x / (2.0 * k));
      sum += term;
      if (term < 1e-17 * sum) break;
    }
    return sum;
  }
};

struct Upsampler {
  static constexpr int kMaxFactor = 8;
  static constexpr int kMaxStages = 3;
  static constexpr int kMaxInput = 64;  // input samples per call at most
  static constexpr int kFirstHalf = 16;
  static constexpr double kFirstBeta = 10.0;  // about 100 dB down
  static constexpr int kLaterHalf = 4;
  static constexpr double kLaterBeta = 8.0;

  int factor = 1;
  int stages = 0;
  HalfbandStage stage[kMaxStages];

  // `by` is 1, 2, 4 or 8 (anything else counts as 1).
  void init(int by) {
    factor = by == 2 || by == 4 || by == 8 ? by : 1;
    stages = factor == 8 ? 3 : factor == 4 ? 2 : factor == 2 ? 1 : 0;
    for (int s = 0; s < stages; ++s) {
      if (s == 0) {
        stage[s].init(kFirstHalf, kFirstBeta);
      } else {
        stage[s].init(kLaterHalf, kLaterBeta);
      }
    }
  }
  void clear() {
    for (int s = 0; s < stages; ++s) stage[s].clear();
  }
  bool silent() const {
    for (int s = 0; s < stages; ++s) {
      if (!stage[s].silent()) return false;
    }
    return true;
  }
  // Output samples by which the upsampled signal lags its input.
  int latency() const {
    int frames = 0;
    int rate = factor;  // output samples per sample at a stage's input
    for (int s = 0; s < stages; ++s) {
      frames += stage[s].half * rate;
      rate /= 2;
    }
    return frames;
  }

  // n <= kMaxInput inputs to factor * n outputs.
  void process(const float* in, int n, float* out) {
    if (stages == 0) {
      memcpy(out, in, sizeof(float) * static_cast<size_t>(n));
      return;
    }
    double a[kMaxInput * kMaxFactor], b[kMaxInput * kMaxFactor];
    for (int i = 0; i < n; ++i) a[i] = in[i];
    int count = n;
    for (int s = 0; s < stages; ++s) {
      stage[s].process(a, count, b);
      count *= 2;
      memcpy(a, b, sizeof(double) * static_cast<size_t>(count));
    }
    for (int i = 0; i < count; ++i) out[i] = static_cast<float>(a[i]);
  }
};

}  // namespace play
