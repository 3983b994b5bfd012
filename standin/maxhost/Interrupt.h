// SIGINT and SIGTERM end a long run in an orderly way: the run loop sees
// the signal between two vectors (or a wait for I/O ends with it), stops,
// and finishes what it writes.
#pragma once

namespace maxhost {

// Installs the handlers. The first signal of either kind is the one the
// run stops for; a later one does not cut its finishing short. A read,
// write or open that waits when a signal comes fails with EINTR (where the
// system allows), so a run blocked in I/O stops too.
void catchInterrupts();
// The signal that asked the run to stop, or 0.
int interruptSignal();
// interruptSignal() != 0.
bool interrupted();
// "SIGINT", "SIGTERM".
const char* signalName(int signal);

}  // namespace maxhost
