// An extension of the plug-ins for tests: the adapter's allocation counts.
// A host asks for it with extension_data(lv2diag::kUri).
#pragma once

#include <stdint.h>

namespace lv2diag {

inline constexpr const char* kUri = "http://physical-instruments.example/lv2#diagnostics";

struct Diagnostics {
  // Blocks obtained through the host API's allocator during any run(),
  // since the binary was loaded: 0 when the audio path allocates nothing.
  uint64_t (*allocationsDuringRun)();
  // Blocks obtained and not yet returned, over all instances.
  int64_t (*liveBlocks)();
};

}  // namespace lv2diag
