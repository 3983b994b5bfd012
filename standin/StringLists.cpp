// The string lists the stand-in host holds from the start, as the real host
// holds those of its resources: each list's entries, numbered from 1, by
// list id. assist_string() serves them; a test may add or replace one with
// setStringList().
#include "Internal.h"

namespace standin {

std::map<int32_t, std::vector<std::string>> builtInStringLists() {
  return {
      // The assistance texts: six inlets from entry 1, the outlet at entry 7.
      {kAssistStringList,
       {"pluck amplitude (signal, float); bang plucks, mic N picks excitation 0-11",
        "pluck position along the string, 0-1 (signal, float)",
        "damping: near 1 rings long, 0 stops at once (signal, float)",
        "detune factor between the two strings, near 1 (signal, float)",
        "excitation rate: 1 plays the pluck table at its own speed (signal, float)",
        "string frequency in Hz (signal, float)", "audio out (signal)"}},
  };
}

}  // namespace standin
