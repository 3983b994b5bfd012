// Plug-in loading: dlopen() / LoadLibraryW(), then the exported main().
#include "PluginLoader.h"

#include <map>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace standin {

Class* loadPlugin(const std::string& path, std::string& error) {
  static std::map<std::string, Class*> loaded;
  if (auto found = loaded.find(path); found != loaded.end()) return found->second;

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
  entry = reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(GetProcAddress(module, "main")));
#else
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    error = "cannot load " + path + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  entry = reinterpret_cast<EntryPoint>(dlsym(module, "main"));
#endif
  if (entry == nullptr) {
    error = path + " is not a plug-in: it exports no main";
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
