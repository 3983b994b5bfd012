// SIGINT and SIGTERM end a long run in an orderly way: the run loop sees
// the signal between two vectors, stops, and finishes what it writes.
#pragma once

namespace maxhost {

// Installs the handlers. A second signal of either kind ends the program
// at once, as without them.
void catchInterrupts();
// The signal that asked the run to stop, or 0.
int interruptSignal();
// "SIGINT", "SIGTERM".
const char* signalName(int signal);

}  // namespace maxhost
