// HeaderSnd: single-channel wavetable player, one-shot or looping, reading
// one value per tick at a settable rate, with linear interpolation for a
// positive rate that has a fractional part:
// y = s[i] + (s[i+1] - s[i]) (position - i),  i = floor(position).
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "host/MaxAPI.h"
#include "host/MaxAudio.h"

struct HeaderSnd {
  int32_t length;  // N samples played; index N holds the guard value
  int32_t looping;
  int32_t finished;
  int32_t interpolating;
  float* samples;
  float position;
  float rate;
  float lastOutput;

  // Copies `count` - 1 values of `source` (count >= 2) and normalises them to
  // a peak of 1.0. `mode` is "oneshot" or "looping".
  void init(const float* source, int32_t count, const char* mode) {
    length = count - 1;
    samples = static_cast<float*>(t_getbytes(static_cast<size_t>(count) * sizeof(float)));
    if (samples == nullptr) {
      post("HeaderSnd: out of memory!");
      return;
    }
    for (int32_t i = 0; i < length; ++i) samples[i] = source[i];
    if (strcmp(mode, "looping") == 0) {
      looping = 1;
      samples[length] = samples[0];
    } else {
      if (strcmp(mode, "oneshot") != 0) post("HeaderSnd: Unsupported mode, defaulting to one-shot");
      looping = 0;
      samples[length] = samples[length - 1];
    }
    position = 0.0f;
    rate = 1.0f;
    interpolating = 0;
    finished = 0;
    lastOutput = 0.0f;
    normalise(1.0f);
  }

  void release() {
    if (samples == nullptr) return;
    t_freebytes(samples, static_cast<size_t>(length + 1) * sizeof(float));
    samples = nullptr;
  }

  // Scales the samples (and the guard with them) so the largest magnitude
  // becomes `peak`; an all-zero table is left alone.
  void normalise(float peak) {
    if (length <= 0 || samples == nullptr) return;
    double largest = 0.0;
    for (int32_t i = 0; i < length; ++i) {
      const double magnitude = fabs(static_cast<double>(samples[i]));
      if (magnitude > largest) largest = magnitude;
    }
    if (!(largest > 0.0)) return;
    const double factor = (1.0 / largest) * peak;
    for (int32_t i = 0; i <= length; ++i) samples[i] = static_cast<float>(samples[i] * factor);
  }

  // Table values advanced per tick; only a positive rate with a fractional
  // part interpolates.
  void setRate(float newRate) {
    rate = newRate;
    interpolating = fmod(static_cast<double>(newRate), 1.0) > 0.0 ? 1 : 0;
  }

  void reset() {
    finished = 0;
    position = 0.0f;
    lastOutput = 0.0f;
  }

  // Produces the next value into lastOutput; returns `finished`. A player
  // without storage stays silent.
  int32_t tick() {
    if (samples == nullptr) return finished;
    if (finished == 1) return 1;
    const int32_t i = static_cast<int32_t>(position);
    if (interpolating == 1) {
      const double s0 = samples[i];
      lastOutput = static_cast<float>(s0 + (samples[i + 1] - s0) * (static_cast<double>(position) - i));
    } else {
      lastOutput = samples[i];
    }
    position = static_cast<float>(static_cast<double>(position) + rate);
    if (looping == 1) {
      wrapLooping();
      return 0;
    }
    if (position >= length) {
      finished = 1;
      return 1;
    }
    // Negative, or NaN from a NaN rate: back to the start.
    if (!(position >= 0.0f)) position = 0.0f;
    return 0;
  }

 private:
  // Brings the position into 0 <= position < N. The remainder is exact, so
  // for any position whose repeated subtraction (or addition) of N is exact
  // this is what those loops give, and it ends for any size. A position that
  // is not finite restarts the table.
  void wrapLooping() {
    if (position >= 0.0f && position < length) return;
    if (!isfinite(position)) {
      position = 0.0f;
      return;
    }
    const double n = length;
    float wrapped = static_cast<float>(fmod(static_cast<double>(position), n));
    if (wrapped < 0.0f) wrapped = static_cast<float>(static_cast<double>(wrapped) + n);
    // A tiny negative position plus N can round up to N itself.
    if (wrapped >= length) wrapped = 0.0f;
    position = wrapped;
  }
};
