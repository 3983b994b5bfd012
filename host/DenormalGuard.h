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

// The register that holds the mode is the processor's (host/Lanes.h): on
// x86-64 MXCSR's flush-to-zero and denormals-are-zero, on AArch64 FPCR.FZ,
// which flushes operands and results alike, as the two x86-64 bits do
// together. On any other processor no such mode exists, the guard does
// nothing, and a decaying tail computes its subnormal values in full.
#include "host/Lanes.h"

class DenormalGuard {
 public:
  static constexpr lanes::fpmode::Word kModes = lanes::fpmode::kFlushBits;
  // Writing the control register stalls the pipeline for a while, which at
  // a vector of one sample is a fair share of the call: a caller that has
  // the modes set already (a host that runs its chain with them) pays only
  // the read.
  DenormalGuard() : saved_(lanes::fpmode::read()) {
    if ((saved_ & kModes) != kModes) lanes::fpmode::write(saved_ | kModes);
  }
  ~DenormalGuard() {
    if ((saved_ & kModes) != kModes) lanes::fpmode::write(saved_);
  }
  DenormalGuard(const DenormalGuard&) = delete;
  DenormalGuard& operator=(const DenormalGuard&) = delete;

 private:
  lanes::fpmode::Word saved_;
};
