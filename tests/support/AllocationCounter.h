// Counts every allocation a thread makes while a Scope is open on it:
// malloc, calloc, realloc and the aligned forms, and with them operator new
// (which takes its memory from malloc), also when the call comes from a
// plug-in loaded into the process. The executable that links
// AllocationCounter.cpp replaces the C library's allocator entry points by
// ones that count and then call the C library's own.
//
// Under AddressSanitizer the sanitizer owns those entry points: nothing is
// replaced, and `available()` says so.
#pragma once

#include <stdint.h>

namespace alloccount {

bool available();
// Allocations counted so far, on any thread, inside a Scope.
uint64_t counted();

class Scope {
 public:
  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  bool outer_;
};

}  // namespace alloccount
