// Flush-to-zero and denormals-are-zero for the duration of a scope.
//
// Decaying feedback loops (strings, resonators) otherwise end in long runs of
// subnormal arithmetic, which is many times slower than normal arithmetic
// and never reaches silence. The guard restores the caller's mode on exit,
// so the plug-ins do not rely on the host setting it.
//
// The mode is part of the arithmetic, not only of its speed: any result or
// operand next to the subnormal range (below about 1.2e-38 in a float,
// 2.2e-308 in a double) becomes zero, and values computed from it change.
// dripple~ at density 1, for one, rings down through values near 1e-20 that
// differ by up to about 1e-27 without the guard. The sample loops rely on it
// (they do not test for subnormal results), and every render is made with it.
#pragma once

// The voices compute with SSE2 (and bowed~ with AVX2 where the processor
// has it), and this guard sets the SSE control register: the build targets
// x86-64 only.
#if !defined(__x86_64__) && !defined(_M_X64)
#error "the instruments are built for x86-64"
#endif

#include <xmmintrin.h>

class DenormalGuard {
 public:
  static constexpr unsigned kFlushToZero = 0x8000;
  static constexpr unsigned kDenormalsAreZero = 0x0040;
  static constexpr unsigned kModes = kFlushToZero | kDenormalsAreZero;
  // Writing the control register stalls the pipeline for a while, which at
  // a vector of one sample is a fair share of the call: a caller that has
  // the modes set already (a host that runs its chain with them) pays only
  // the read.
  DenormalGuard() : saved_(_mm_getcsr()) {
    if ((saved_ & kModes) != kModes) _mm_setcsr(saved_ | kModes);
  }
  ~DenormalGuard() {
    if ((saved_ & kModes) != kModes) _mm_setcsr(saved_);
  }
  DenormalGuard(const DenormalGuard&) = delete;
  DenormalGuard& operator=(const DenormalGuard&) = delete;

 private:
  unsigned saved_;
};
