// Plug-in loading: dlopen() / LoadLibraryW(), then the exported main().
#include "PluginLoader.h"

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <iterator>
#include <map>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace standin {
namespace {

// The machine this host runs on, as an ELF header and a PE header name it
// (0: not checked).
#if defined(__x86_64__) || defined(_M_X64)
constexpr uint64_t kElfMachine = 62;
constexpr uint64_t kPeMachine = 0x8664;
constexpr const char* kMachine = "x86-64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr uint64_t kElfMachine = 3;
constexpr uint64_t kPeMachine = 0x14c;
constexpr const char* kMachine = "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr uint64_t kElfMachine = 183;
constexpr uint64_t kPeMachine = 0xaa64;
constexpr const char* kMachine = "AArch64";
#else
constexpr uint64_t kElfMachine = 0;
constexpr uint64_t kPeMachine = 0;
constexpr const char* kMachine = "this machine";
#endif

// The loader maps a shared library's segments straight from the file; a
// segment that ends past the end of a truncated file is a bus error on
// first touch, so the file's own headers are checked against its size
// first. Only files that start like a library of this platform are
// checked: anything else is left to the loader, which refuses it itself.
class FileBytes {
 public:
  explicit FileBytes(const std::string& path) {
    if (FILE* f = fopen(path.c_str(), "rb")) {
      if (fseek(f, 0, SEEK_END) == 0) {
        const long n = ftell(f);
        size_ = n > 0 ? static_cast<uint64_t>(n) : 0;
      }
      fclose(f);
    }
    file_ = fopen(path.c_str(), "rb");
  }
  ~FileBytes() {
    if (file_ != nullptr) fclose(file_);
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  uint64_t size() const { return size_; }
  // `n` (at most 8) little-endian bytes at `at`; false past the end.
  bool read(uint64_t at, int n, uint64_t& value) {
    unsigned char b[8] = {0};
    if (file_ == nullptr || at + static_cast<uint64_t>(n) > size_ ||
        fseek(file_, static_cast<long>(at), SEEK_SET) != 0 ||
        fread(b, 1, static_cast<size_t>(n), file_) != static_cast<size_t>(n)) {
      return false;
    }
    value = 0;
    for (int i = n - 1; i >= 0; --i) value = value << 8 | b[i];
    return true;
  }

 private:
  FILE* file_ = nullptr;
  uint64_t size_ = 0;
};

// The machine a library was built for, from the number in its header
// (an ELF e_machine, or a PE file header's Machine).
std::string machineName(uint64_t machine, bool pe) {
  struct Name {
    uint64_t number;
    const char* name;
  };
  static const Name elf[] = {{3, "x86"},  {8, "MIPS"},    {20, "PowerPC"},  {21, "PowerPC64"},
                             {40, "ARM"}, {62, "x86-64"}, {183, "AArch64"}, {243, "RISC-V"}};
  static const Name coff[] = {{0x14c, "x86"}, {0x8664, "x86-64"}, {0x1c0, "ARM"}, {0x1c4, "ARM"}, {0xaa64, "ARM64"}};
  const Name* first = pe ? std::begin(coff) : std::begin(elf);
  const Name* last = pe ? std::end(coff) : std::end(elf);
  for (const Name* n = first; n != last; ++n) {
    if (n->number == machine) return n->name;
  }
  return "machine " + std::to_string(machine);
}

std::string otherMachine(const std::string& path, const std::string& what, const char* ours) {
  return path + " is not a plug-in for this machine: it is built for " + what + ", this host runs on " + ours;
}

std::string truncated(const std::string& path, uint64_t size, uint64_t needed) {
  return path + " is not a plug-in (truncated file: " + std::to_string(size) + " bytes, its headers need " +
         std::to_string(needed) + ")";
}

#if defined(_WIN32)
// A PE image: the DOS header points at "PE\0\0", then the file header, the
// optional header and the section table; every section's raw data and the
// symbol table must lie within the file.
bool checkImage(const std::string& path, std::string& error) {
  FileBytes f(path);
  uint64_t magic = 0, peAt = 0, signature = 0;
  if (!f.read(0, 2, magic) || magic != 0x5A4D) return true;  // "MZ"
  auto need = [&](uint64_t end) {
    error = truncated(path, f.size(), end);
    return false;
  };
  if (!f.read(0x3C, 4, peAt)) return need(0x40);
  if (!f.read(peAt, 4, signature)) return need(peAt + 4);
  if (signature != 0x00004550) return true;
  uint64_t machine = 0;
  if (!f.read(peAt + 4, 2, machine)) return need(peAt + 6);
  if (kPeMachine != 0 && machine != kPeMachine) {
    error = otherMachine(path, machineName(machine, true), kMachine);
    return false;
  }
  uint64_t sections = 0, symbols = 0, symbolCount = 0, optionalBytes = 0;
  if (!f.read(peAt + 6, 2, sections) || !f.read(peAt + 12, 4, symbols) || !f.read(peAt + 16, 4, symbolCount) ||
      !f.read(peAt + 20, 2, optionalBytes)) {
    return need(peAt + 24);
  }
  const uint64_t table = peAt + 24 + optionalBytes;
  if (table + 40 * sections > f.size()) return need(table + 40 * sections);
  uint64_t end = 0;
  for (uint64_t i = 0; i < sections; ++i) {
    uint64_t rawSize = 0, rawAt = 0;
    f.read(table + 40 * i + 16, 4, rawSize);
    f.read(table + 40 * i + 20, 4, rawAt);
    if (rawSize > 0) end = std::max(end, rawAt + rawSize);
  }
  if (symbols != 0) {
    // The symbol table, then the string table, which begins with its size.
    const uint64_t strings = symbols + 18 * symbolCount;
    uint64_t stringBytes = 0;
    if (!f.read(strings, 4, stringBytes)) return need(strings + 4);
    end = std::max(end, strings + std::max<uint64_t>(stringBytes, 4));
  }
  return end <= f.size() ? true : need(end);
}
#else
// An ELF file: the program headers and every loaded segment, and the
// section headers, must lie within the file.
bool checkImage(const std::string& path, std::string& error) {
  FileBytes f(path);
  uint64_t magic = 0, klass = 0, order = 0;
  if (!f.read(0, 4, magic) || magic != 0x464C457F) return true;  // "\x7fELF"
  auto need = [&](uint64_t end) {
    error = truncated(path, f.size(), end);
    return false;
  };
  if (!f.read(4, 1, klass) || !f.read(5, 1, order)) return need(6);
  if (klass != 1 && klass != 2) return true;  // not a library the loader knows
  const bool wide = klass == 2;
  const uint64_t headerBytes = wide ? 64 : 52;
  const int word = wide ? 8 : 4;
  uint64_t phoff = 0, shoff = 0, phentsize = 0, phnum = 0, shentsize = 0, shnum = 0;
  if (f.size() < headerBytes) return need(headerBytes);
  // A library for another machine: the loader's own word for it can be "No
  // such file or directory".
  if (kElfMachine != 0) {
    const bool ourWidth = wide == (sizeof(void*) == 8);
    uint64_t machine = 0;
    if (order == 1) f.read(18, 2, machine);
    if (order != 1 || !ourWidth || machine != kElfMachine) {
      const std::string what = order != 1 ? std::string("a big-endian machine")
                                          : machineName(machine, false) + (wide ? " (64-bit)" : " (32-bit)");
      error = otherMachine(path, what, kMachine);
      return false;
    }
  }
  if (order != 1) return true;
  f.read(wide ? 32 : 28, word, phoff);
  f.read(wide ? 40 : 32, word, shoff);
  f.read(wide ? 54 : 42, 2, phentsize);
  f.read(wide ? 56 : 44, 2, phnum);
  f.read(wide ? 58 : 46, 2, shentsize);
  f.read(wide ? 60 : 48, 2, shnum);
  uint64_t end = std::max(headerBytes, phoff + phentsize * phnum);
  if (shoff != 0) end = std::max(end, shoff + shentsize * shnum);
  if (end > f.size()) return need(end);
  for (uint64_t i = 0; i < phnum; ++i) {
    const uint64_t at = phoff + phentsize * i;
    uint64_t type = 0, offset = 0, fileBytes = 0;
    f.read(at, 4, type);
    f.read(at + (wide ? 8 : 4), word, offset);
    f.read(at + (wide ? 32 : 16), word, fileBytes);
    if (type == 1) end = std::max(end, offset + fileBytes);  // PT_LOAD
  }
  return end <= f.size() ? true : need(end);
}
#endif

}  // namespace

Class* loadPlugin(const std::string& path, std::string& error) {
  static std::map<std::string, Class*> loaded;
  if (auto found = loaded.find(path); found != loaded.end()) return found->second;

  if (!checkImage(path, error)) return nullptr;

  using EntryPoint = int (*)(void);
  EntryPoint entry = nullptr;
#if defined(_WIN32)
  int wideLength = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(wideLength > 0 ? wideLength : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), wideLength);
  HMODULE module = LoadLibraryW(wide.c_str());
  if (module == nullptr) {
    error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  void* symbol = reinterpret_cast<void*>(GetProcAddress(module, "main"));
  // Exported data is not a routine: calling it would crash the host.
  MEMORY_BASIC_INFORMATION memory{};
  const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  const bool routine =
      symbol != nullptr && VirtualQuery(symbol, &memory, sizeof memory) != 0 && (memory.Protect & executable) != 0;
  entry = reinterpret_cast<EntryPoint>(symbol);
#else
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    error = "cannot load " + path + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  void* symbol = dlsym(module, "main");
  // Exported data is not a routine: calling it would crash the host. The
  // symbol's own entry says which it is.
  Dl_info where{};
  ElfW(Sym)* entryOfSymbol = nullptr;
  const bool routine =
      symbol != nullptr && dladdr1(symbol, &where, reinterpret_cast<void**>(&entryOfSymbol), RTLD_DL_SYMENT) != 0 &&
      entryOfSymbol != nullptr &&
      (ELF64_ST_TYPE(entryOfSymbol->st_info) == STT_FUNC || ELF64_ST_TYPE(entryOfSymbol->st_info) == STT_GNU_IFUNC);
  entry = reinterpret_cast<EntryPoint>(symbol);
#endif
  if (entry == nullptr) {
    error = path + " is not a plug-in: it exports no main routine";
    return nullptr;
  }
  if (!routine) {
    error = path + " is not a plug-in: it exports no main routine ('main' is data)";
    return nullptr;
  }
  Class* before = lastRegisteredClass();
  entry();
  Class* cls = lastRegisteredClass();
  if (cls == nullptr || cls == before) {
    error = path + " is not a plug-in: its main registered no class";
    return nullptr;
  }
  loaded[path] = cls;
  return cls;
}

}  // namespace standin
