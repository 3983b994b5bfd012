// Orderly ends on SIGINT and SIGTERM.
#include "Interrupt.h"

#include <csignal>

#include "Platform.h"

namespace maxhost {
namespace {

volatile std::sig_atomic_t caught = 0;

// The first signal is the one that counts. One that comes while the run
// finishes (a second Ctrl-C, or `timeout -s INT`, which signals the whole
// process group too) only interrupts a call that waits: the file being
// finished is finished, never left with a header that lies.
extern "C" void onInterrupt(int signal) {
  if (caught == 0) caught = signal;
}

}  // namespace

void catchInterrupts() { catchInterruptSignals(onInterrupt); }

bool interrupted() { return caught != 0; }

int interruptSignal() { return caught; }

const char* signalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal"; }

}  // namespace maxhost
