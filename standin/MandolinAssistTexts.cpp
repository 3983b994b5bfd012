// mandolin~'s assistance texts, served from the host's string list 9981
// (the object reads them with assist_string): its six inlets, then its
// outlet.
#include "Internal.h"

namespace standin {

std::vector<std::string> mandolinAssistTexts() {
  return {"pluck amplitude (signal, float); bang plucks, mic N picks excitation 0-11",
          "pluck position along the string, 0-1 (signal, float)",
          "damping: near 1 rings long, 0 stops at once (signal, float)",
          "detune factor between the two strings, near 1 (signal, float)",
          "excitation rate: 1 plays the pluck table at its own speed (signal, float)",
          "string frequency in Hz (signal, float)",
          "audio out (signal)"};
}

}  // namespace standin
