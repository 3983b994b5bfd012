// Reads and writes the processor's floating-point control word, for the tests
// that check that a PerformRoutine hands the caller's mode back unchanged.
// Where the frame's denormal guard does nothing, kAvailable is false and the
// tests skip.
#pragma once

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace fpmode {

#if defined(__SSE__) || defined(_M_X64)
constexpr bool kAvailable = true;
using Word = unsigned;
// MXCSR: all exceptions masked, round to nearest, no flushing.
constexpr Word kDefault = 0x1F80;
constexpr Word kFlushToZero = 0x8000 | 0x0040;  // FTZ and DAZ
constexpr Word kRoundTowardZero = 0x6000;
// The exception flags (low six bits) record what happened, not a mode.
constexpr Word kModeBits = ~Word{0x3F};
inline Word read() { return _mm_getcsr(); }
inline void write(Word w) { _mm_setcsr(w); }
#elif defined(__aarch64__)
constexpr bool kAvailable = true;
using Word = unsigned long;
// FPCR: round to nearest, no flushing.
constexpr Word kDefault = 0;
constexpr Word kFlushToZero = 1ul << 24;
constexpr Word kRoundTowardZero = 3ul << 22;
constexpr Word kModeBits = ~Word{0};
inline Word read() {
  Word w;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(w));
  return w;
}
inline void write(Word w) { __asm__ __volatile__("msr fpcr, %0" : : "r"(w)); }
#else
constexpr bool kAvailable = false;
using Word = unsigned;
constexpr Word kDefault = 0, kFlushToZero = 0, kRoundTowardZero = 0, kModeBits = 0;
inline Word read() { return 0; }
inline void write(Word) {}
#endif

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
