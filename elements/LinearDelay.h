// LinearDelay: circular delay line of 32-bit samples with a fractional delay
// realised by linear interpolation between two adjacent slots.
// y[n] = (1 - f) x[n - D] + f x[n - D - 1], D = floor(delay), f = delay - D.
#pragma once

#include <math.h>
#include <stdint.h>

#include "elements/LineStorage.h"
#include "host/Lanes.h"

struct LinearDelay {
  float* buffer;
  int32_t writeIndex;
  int32_t readIndex;  // earlier of the two slots the next tick reads
  int32_t length;
  float fraction;          // weight of slot readIndex + 1
  float oneMinusFraction;  // weight of slot readIndex
  float lastOutput;

  // Allocates `slots` samples from the host. The record is expected to be
  // zero-filled: the weights stay 0 (output 0.0) until the first setDelay.
  void init(int32_t slots) {
    length = slots;
    buffer = allocateLine<float>(slots);
    if (buffer == nullptr) return;
    clear();
    writeIndex = 0;
    readIndex = length / 2;
  }

  void release() { releaseLine(buffer, length); }

  void clear() {
    if (buffer != nullptr) {
      for (int32_t i = 0; i < length; ++i) buffer[i] = 0.0f;
    }
    lastOutput = 0.0f;
  }

  // The indices and output of a copy that ran in its place (the block forms
  // run on copies in locals): all a tick changes but the slots, which the
  // copy shares.
  void keepPosition(const LinearDelay& copy) {
    writeIndex = copy.writeIndex;
    readIndex = copy.readIndex;
    lastOutput = copy.lastOutput;
  }

  // Delay in samples, 0 .. length - 1; anything longer (or NaN, or -inf)
  // gives the longest delay, a negative one wraps around the buffer.
  void setDelay(float delay) {
    if (length < 1) return;
    const double slots = length;
    double p;
    if (!(static_cast<double>(delay) <= slots - 1.0) || delay == -INFINITY) {
      p = writeIndex + 1.0;
    } else {
      p = writeIndex - static_cast<double>(delay);
    }
    // The remainder is exact, so this is what repeatedly adding or
    // subtracting `length` gives, but it also ends for a delay of any size.
    // Within one length either side (a delay the vibrato sweeps every
    // sample) one wrap is all it takes, without the fmod.
    if (p < 0.0 || p >= slots) {
      if (!(p > -slots && p < 2.0 * slots)) p = fmod(p, slots);
      p = wrappedOnce(p, slots);
    }
    setReadPosition(p);
  }

  // setDelay for a delay the caller knows lies within 0 .. length - 1 (not
  // NaN).
  void setDelayWithin(float delay) { setReadPosition(positionWithin<double>(writeIndex, delay, length)); }

  // The read position of a delay within 0 .. length - 1 (not NaN), in
  // [0, length): writeIndex - delay lies within (-length, length), exactly,
  // and one addition of `length` is all the wrapping it needs. It is never
  // -0 (an integer as a double, less a delay of +0 or more), so lanes give
  // what a double gives (see lanes::plusWhere).
  template <class Lanes>
  static Lanes positionWithin(const Lanes& writeIndex, const Lanes& delay, const Lanes& slots) {
    return wrappedOnce(writeIndex - delay, slots);
  }

  // A position p within (-length, 2 length) into [0, length).
  template <class Lanes>
  static Lanes wrappedOnce(const Lanes& position, const Lanes& slots) {
    const Lanes p = lanes::plusWhere(position < Lanes(0.0), position, slots);
    return lanes::minusWhere(p >= slots, p, slots);  // a tiny negative p plus length rounds to length
  }

  // The read index and the two weights of a read position p in [0, length).
  template <class Lanes>
  static void splitPosition(const Lanes& p, int32_t* index, float* fraction, float* oneMinusFraction) {
    const auto whole = lanes::truncated(p);
    const Lanes part = p - lanes::widened(whole);
    lanes::storeTo(index, whole);
    lanes::storeTo(fraction, lanes::narrowed(part));
    lanes::storeTo(oneMinusFraction, lanes::narrowed(Lanes(1.0) - part));
  }

  void setReadPosition(double p) { splitPosition(p, &readIndex, &fraction, &oneMinusFraction); }

  float tick(float input) {
    if (buffer == nullptr) {
      lastOutput = 0.0f;
      return lastOutput;
    }
    return tickStored(input);
  }

  // tick() for a line the caller knows has its storage. kWraps false: the
  // caller also knows that neither index is at the last slot (writeIndex and,
  // unless kReadWraps, readIndex below length - 1), so neither wraps.
  template <bool kWraps = true, bool kReadWraps = kWraps>
  float tickStored(float input) {
    buffer[writeIndex] = input;
    if constexpr (kWraps) {
      if (++writeIndex >= length) writeIndex = 0;
    } else {
      ++writeIndex;
    }
    const float earlier = buffer[readIndex];
    int32_t later = readIndex + 1;
    if constexpr (kReadWraps) later = (readIndex == length - 1) ? 0 : later;
    lastOutput = interpolated(earlier, buffer[later], oneMinusFraction, fraction);
    readIndex = later;
    return lastOutput;
  }

  // The output between the earlier and the later slot: one sample, or lanes
  // of them.
  template <class Floats>
  __attribute__((always_inline)) static Floats interpolated(const Floats& earlier, const Floats& later,
                                                            const Floats& oneMinusFraction, const Floats& fraction) {
    const Floats a = lanes::product(earlier, oneMinusFraction);
    return lanes::narrowed(lanes::widened(later) * lanes::widened(fraction) + lanes::widened(a));
  }
};
