// The water drops' random source: a 32-bit linear congruential generator
// giving uniform 15-bit integers, r = (state >> 16) & 32767 after
// state := state * 1103515245 + 12345 (mod 2^32).
//
// The classic portable generator, chosen so that an independent model can
// replay the exact sequence. Each instance owns one, seeded with 0 at
// creation, so instances never share state.
#pragma once

#include <stdint.h>

struct DropRandom {
  static constexpr uint32_t kMultiplier = 1103515245u;
  static constexpr uint32_t kIncrement = 12345u;
  static constexpr uint32_t kMask = 32767u;

  uint32_t state;

  void seed(uint32_t value) { state = value; }

  // Next value, uniform on 0 ... 32767.
  int32_t next() {
    state = state * kMultiplier + kIncrement;
    return static_cast<int32_t>((state >> 16) & kMask);
  }
};
