// Platform specifics of the host program, kept together.
#include "Platform.h"

#include <stdio.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace maxhost {

bool isDosDeviceName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1);
  stem = stem.substr(0, stem.find('.'));
  // Windows drops spaces at the end of a name ("nul .wav" is NUL too).
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '1' &&
         stem[3] <= '9';
}

#if defined(_WIN32)

bool namesADevice(const std::string& path) { return isDosDeviceName(path); }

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

namespace {
void (*interruptHandler)(int) = nullptr;
// The runtime puts the default back before each call: the handler stays.
extern "C" void reinstalling(int signal) {
  std::signal(signal, reinstalling);
  interruptHandler(signal);
}
}  // namespace

void catchInterruptSignals(void (*handler)(int)) {
  interruptHandler = handler;
  std::signal(SIGINT, reinstalling);
  std::signal(SIGTERM, reinstalling);
}

int writeAll(FILE* stream, const void* data, size_t n, bool (*interrupted)()) {
  const char* at = static_cast<const char*>(data);
  while (n > 0) {
    const unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    const int done = _write(_fileno(stream), at, chunk);
    if (done < 0) return errno != 0 ? errno : EIO;
    if (done == 0) return EIO;
    at += done;
    n -= static_cast<size_t>(done);
    if (n > 0 && interrupted()) return EINTR;
  }
  return 0;
}

bool isRegularFile(FILE* stream) {
  struct _stat64 st {};
  return _fstat64(_fileno(stream), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

long processId() { return _getpid(); }

// A link to a device can look like a regular file here (an emulator's view
// of a host link): only a file not there yet is sure to be one's own.
bool isReplaceableFile(const std::string& path) {
  const std::wstring wide = std::filesystem::path(path).wstring();
  return GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND;
}

#else

bool namesADevice(const std::string&) { return false; }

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

void catchInterruptSignals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked call returns EINTR
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int writeAll(FILE* stream, const void* data, size_t n, bool (*interrupted)()) {
  const char* at = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t done = write(fileno(stream), at, n);
    if (done < 0) {
      if (errno == EINTR && !interrupted()) continue;  // another signal: go on
      return errno;
    }
    at += done;
    n -= static_cast<size_t>(done);
    // A partial write: a signal came while it waited for a slow reader.
    if (n > 0 && interrupted()) return EINTR;
  }
  return 0;
}

bool isRegularFile(FILE* stream) {
  struct stat st {};
  return fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
}

long processId() { return static_cast<long>(getpid()); }

bool isReplaceableFile(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  return status.type() == std::filesystem::file_type::not_found || std::filesystem::is_regular_file(status);
}

#endif

}  // namespace maxhost
