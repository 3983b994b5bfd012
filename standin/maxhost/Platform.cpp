// Platform specifics of the host program, kept together.
#include "Platform.h"

#include <stdio.h>

#include <chrono>
#include <filesystem>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <time.h>
#include <unistd.h>
#endif

namespace maxhost {

#if defined(_WIN32)

const char* pluginSuffix() { return ".mxe"; }

std::string executableDir() {
  wchar_t path[32768];
  const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(sizeof path / sizeof path[0]));
  if (n == 0 || n >= sizeof path / sizeof path[0]) return {};
  return std::filesystem::path(path).parent_path().string();
}

// The process-time counters here tick in 15.6 ms steps, too coarse for a
// benchmark: the steady clock stands in (wall time, on an idle machine close
// to processor time).
double cpuSeconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void setStdoutBinary() { _setmode(_fileno(stdout), _O_BINARY); }

void setTextStreamsBinary() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

#else

const char* pluginSuffix() { return ".so"; }

std::string executableDir() {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return path.parent_path().string();
}

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool stderrIsTerminal() { return isatty(fileno(stderr)) != 0; }

void setStdoutBinary() {}

void setTextStreamsBinary() {}

#endif

}  // namespace maxhost
