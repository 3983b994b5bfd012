// Reads and writes the processor's floating-point control word, for the tests
// that check that a PerformRoutine hands the caller's mode back unchanged.
// Where the frame's denormal guard does nothing, kAvailable is false and the
// tests skip.
#pragma once

#include "host/Lanes.h"

namespace fpmode {

constexpr bool kAvailable = lanes::fpmode::kFlushModeExists;
using Word = lanes::fpmode::Word;
constexpr Word kFlushToZero = lanes::fpmode::kFlushBits;
#if defined(__x86_64__) || defined(_M_X64)
// MXCSR: all exceptions masked, round to nearest, no flushing.
constexpr Word kDefault = 0x1F80;
constexpr Word kRoundTowardZero = 0x6000;
// The exception flags (low six bits) record what happened, not a mode.
constexpr Word kModeBits = ~Word{0x3F};
#elif defined(__aarch64__)
// FPCR: round to nearest, no flushing.
constexpr Word kDefault = 0;
constexpr Word kRoundTowardZero = Word{3} << 22;
constexpr Word kModeBits = ~Word{0};
#else
constexpr Word kDefault = 0, kRoundTowardZero = 0, kModeBits = 0;
#endif
inline Word read() { return lanes::fpmode::read(); }
inline void write(Word w) { lanes::fpmode::write(w); }

// Sets a mode for the lifetime of a scope, then puts the previous one back.
class Scoped {
 public:
  explicit Scoped(Word mode) : saved_(read()) { write(mode); }
  ~Scoped() { write(saved_); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

 private:
  Word saved_;
};

// True when a product that should be subnormal comes out as zero, i.e. the
// current mode flushes. The operands are volatile so nothing is folded at
// compile time.
inline bool flushesSubnormals() {
  volatile float small = 1.0e-30f;
  volatile float factor = 1.0e-10f;
  const float product = small * factor;
  return product == 0.0f;
}

}  // namespace fpmode
