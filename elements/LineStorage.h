// Sample storage of the delay lines (mandolin~'s DlineA, the shared
// LinearDelay), from the host allocator. Both kinds report a failed
// allocation with the same line and go on without storage.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/MaxAPI.h"
#include "host/MaxAudio.h"

// Storage for `slots` samples, or null (after "DlineA: out of memory").
template <class Sample>
Sample* allocateLine(int32_t slots) {
  if (slots < 1) return nullptr;
  auto* buffer = static_cast<Sample*>(t_getbytes(static_cast<size_t>(slots) * sizeof(Sample)));
  // The documented console text for both kinds, a LinearDelay in bowed~ too.
  if (buffer == nullptr) error("DlineA: out of memory");
  return buffer;
}

// Returns the storage with the size it was allocated with; a line without
// storage returns nothing.
template <class Sample>
void releaseLine(Sample*& buffer, int32_t slots) {
  if (buffer == nullptr) return;
  t_freebytes(buffer, static_cast<size_t>(slots) * sizeof(Sample));
  buffer = nullptr;
}
