// The few things the host program does differently per platform.
#pragma once

#include <stddef.h>
#include <stdio.h>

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
// Calls `handler` on SIGINT and SIGTERM, every time. Where the system can
// say so, a read, write or open blocked when one arrives is not restarted
// but fails with EINTR, so the program can stop however long it would wait.
void catchInterruptSignals(void (*handler)(int));
// Writes all `n` bytes to the stream's file descriptor, past stdio's buffer
// (the stream must not hold buffered output). Returns 0, or the errno of a
// failure; EINTR when `interrupted()` turned true while it waited.
int writeAll(FILE* stream, const void* data, size_t n, bool (*interrupted)());
// The stream is a regular file (not a pipe, a terminal or a device).
bool isRegularFile(FILE* stream);
// `path` names a regular file of its own, or nothing yet: a file that may
// be replaced by another of the same name (not a link, not a device). On
// Windows only a name with nothing there yet.
bool isReplaceableFile(const std::string& path);
// This process's number, for names no other process picks.
long processId();
// The last part of `path` is a DOS device name: CON, PRN, AUX, NUL, COM1 to
// COM9 or LPT1 to LPT9, in any case, with any extension ("nul.score",
// "Aux.wav"). Windows opens the device for such a name in any folder.
bool isDosDeviceName(const std::string& path);
// `path` opens a device instead of a file of that name: isDosDeviceName()
// on Windows, never elsewhere.
bool namesADevice(const std::string& path);

}  // namespace maxhost
