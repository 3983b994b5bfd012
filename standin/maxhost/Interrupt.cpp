// Orderly ends on SIGINT and SIGTERM.
#include "Interrupt.h"

#include <csignal>

namespace maxhost {
namespace {

volatile std::sig_atomic_t caught = 0;

extern "C" void onInterrupt(int signal) {
  caught = signal;
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

}  // namespace

void catchInterrupts() {
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
}

int interruptSignal() { return caught; }

const char* signalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal"; }

}  // namespace maxhost
