// The few things the host program does differently per platform.
#pragma once

#include <string>

namespace maxhost {

// File name extension of a plug-in (".so", ".mxe").
const char* pluginSuffix();
// Folder holding the running program, or empty when it cannot be told.
std::string executableDir();
// Processor time of this process, in seconds (a steady clock on Windows,
// where the process-time counters are too coarse).
double cpuSeconds();
bool stderrIsTerminal();
// Raw samples go to standard output unchanged.
void setStdoutBinary();
// Lines on standard output and standard error end in "\n" alone, as on
// every platform (Windows would write "\r\n").
void setTextStreamsBinary();

}  // namespace maxhost
