// Stand-in implementation of the MaxAPI library: class set-up, messages,
// object creation, outlets and the console.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <cstddef>
#include <map>
#include <new>
#include <vector>

#include "Internal.h"

namespace standin {
namespace {

// Registers plug-in classes and passes host messages to them, with one process-wide record behind
// both sides. setup() makes a class current, and addmess(), addfloat(), addint() and addbang()
// attach handlers to whichever class is current, so setup() has to come first. createInstance()
// runs the class's creation routine, which gets its block from newobject(); the block's header
// then leads back to the Instance. The send functions put the inlet number in that header, cast
// the stored handler to its real signature and call it.
struct ApiState {
  // Owns the classes. Holding them by pointer keeps their addresses fixed while the vector grows,
  // which matters because instances and plug-ins keep raw Class pointers.
  std::vector<std::unique_ptr<Class>> classes;
  Class* current = nullptr;  // the class being set up
  ConsoleSink sink = &defaultConsoleSink;
  void* sinkContext = nullptr;
  std::map<int32_t, std::vector<std::string>> stringLists;
  std::vector<std::string> symbols;
};

// Built on first use, so the built-in string lists are in place before any lookup or
// setStringList() call.
ApiState& state() {
  static ApiState s = [] {
    ApiState fresh;
    fresh.stringLists = builtInStringLists();
    return fresh;
  }();
  return s;
}

// `first` is the caller's last named argument, so the variable arguments start at the second type.
// With kArgList, kArgEnd the result is {kArgList}; with kArgEnd alone it is empty and no variable
// argument is read.
std::vector<int16_t> readTypes(int first, va_list args) {
  std::vector<int16_t> types;
  // A type list is short; a missing terminator must not run away.
  for (int type = first, guard = 0; type != kArgEnd && guard < 16; ++guard) {
    types.push_back(static_cast<int16_t>(type));
    type = va_arg(args, int);
  }
  return types;
}

void print(ConsoleKind kind, const char* format, va_list args) {
  // Most lines fit the stack buffer; a longer one (a long selector in a "no
  // method" line) is formatted again at its whole length, never cut.
  char shortLine[2048];
  va_list again;
  // The first vsnprintf() uses up `args`, so the second pass needs its own copy, taken beforehand.
  va_copy(again, args);
  const int length = vsnprintf(shortLine, sizeof shortLine, format ? format : "", args);
  std::vector<char> longLine;
  char* line = shortLine;
  // The length excludes the terminator: 2047 characters still fit, while 2048 take the second pass
  // with a 2049-byte buffer.
  if (length >= static_cast<int>(sizeof shortLine)) {
    longLine.resize(static_cast<size_t>(length) + 1);
    vsnprintf(longLine.data(), longLine.size(), format ? format : "", again);
    line = longLine.data();
  }
  va_end(again);
  // Trailing newlines go because the default sink ends the line itself: "ready\n" reaches it as
  // "ready".
  size_t n = strlen(line);
  while (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
  state().sink(kind, line, state().sinkContext);
}

}  // namespace

void setConsoleSink(ConsoleSink sink, void* context) {
  // A null sink restores the default one and drops the context with it.
  state().sink = sink ? sink : &defaultConsoleSink;
  state().sinkContext = sink ? context : nullptr;
}

void defaultConsoleSink(ConsoleKind kind, const char* text, void*) {
  if (kind == ConsoleKind::Error) {
    fprintf(stderr, "error: %s\n", text);
  } else {
    fprintf(stderr, "%s\n", text);
  }
}

// Null until the first setup(). loadPlugin() compares the value before and after a plug-in's main
// to tell whether a class was registered.
Class* lastRegisteredClass() { return state().current; }
const ClassInfo& classInfo(const Class* cls) { return cls->info; }

Instance* createInstance(Class* cls) {
  if (cls == nullptr || cls->newRoutine == nullptr) return nullptr;
  auto newRoutine = reinterpret_cast<void* (*)(void)>(cls->newRoutine);
  void* object = newRoutine();
  // The Instance is found through the block's header, so the creation routine must return the very
  // pointer newobject() gave it. Null means the object could not be created.
  return object ? instanceOf(object) : nullptr;
}

// The order matters: the free routine runs while object and Instance both exist, because it may
// call z_dsp_free(), which goes through the header to the Instance. The block is then released
// with the alignment newobject() asked for, and the Instance goes last.
void destroyInstance(Instance* instance) {
  if (instance == nullptr) return;
  if (instance->cls->freeRoutine) {
    reinterpret_cast<void (*)(void*)>(instance->cls->freeRoutine)(instance->object);
  }
  ::operator delete (instance->object, std::align_val_t{alignof(std::max_align_t)});
  delete instance;
}

void* instanceObject(Instance* instance) { return instance->object; }
int inletCount(const Instance* instance) { return instance->inlets; }
int outletCount(const Instance* instance) { return instance->outlets; }

namespace {
// Handlers have no inlet parameter; they read the number from the header, so it must be set before
// each call.
void setInlet(Instance* instance, int inlet) {
  static_cast<SignalObjectHeader*>(instance->object)->inletNumber = inlet;
}
}  // namespace

bool sendFloat(Instance* instance, int inlet, double value) {
  if (!instance->cls->floatHandler) return false;
  setInlet(instance, inlet);
  reinterpret_cast<void (*)(void*, double)>(instance->cls->floatHandler)(instance->object, value);
  return true;
}

bool sendInt(Instance* instance, int inlet, int32_t value) {
  if (instance->cls->intHandler) {
    setInlet(instance, inlet);
    reinterpret_cast<void (*)(void*, int32_t)>(instance->cls->intHandler)(instance->object, value);
    return true;
  }
  // A class without an int handler gets the number as a float, 3 as 3.0. A double holds every
  // int32_t exactly.
  return sendFloat(instance, inlet, static_cast<double>(value));
}

bool sendBang(Instance* instance, int inlet) {
  if (!instance->cls->bangHandler) return false;
  setInlet(instance, inlet);
  reinterpret_cast<void (*)(void*)>(instance->cls->bangHandler)(instance->object);
  return true;
}

bool sendList(Instance* instance, int inlet, const char* selector, const std::vector<Atom>& atoms) {
  for (const auto& binding : instance->cls->bindings) {
    // A binding of the same name that does not start with kArgList is passed over and the search
    // goes on; the first match gets the message.
    if (binding.name != selector || binding.types.empty() || binding.types[0] != kArgList) continue;
    setInlet(instance, inlet);
    // The handler gets its own copy: it may not keep or change the host's.
    std::vector<Atom> copy(atoms);
    reinterpret_cast<void (*)(void*, const char*, int16_t, Atom*)>(binding.method)(
        instance->object, selector, static_cast<int16_t>(copy.size()), copy.empty() ? nullptr : copy.data());
    return true;
  }
  return false;
}

std::string assist(Instance* instance, int32_t kind, int32_t number) {
  for (const auto& binding : instance->cls->bindings) {
    if (binding.name != "assist") continue;
    // Zeroed first, so a handler that writes nothing yields an empty string.
    char text[kAssistTextSize] = {0};
    reinterpret_cast<void (*)(void*, void*, int32_t, int32_t, char*)>(binding.method)(instance->object, nullptr, kind,
                                                                                      number, text);
    text[kAssistTextSize - 1] = '\0';
    return text;
  }
  return {};
}

// A symbol's number is its position in the list. Entries are not removed, so numbers stay valid:
// starting empty, "a", "b", "a" give 0, 1, 0.
int32_t internSymbol(const std::string& name) {
  auto& symbols = state().symbols;
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (symbols[i] == name) return static_cast<int32_t>(i);
  }
  symbols.push_back(name);
  return static_cast<int32_t>(symbols.size() - 1);
}

void setStringList(int32_t listId, const std::vector<std::string>& entries) { state().stringLists[listId] = entries; }

}  // namespace standin

using namespace standin;

extern "C" {

void setup(HostClass** classVariable, HostMethod newRoutine, HostMethod freeRoutine, int16_t instanceSize, HostMethod,
           int type, ...) {
  auto cls = std::make_unique<Class>();
  cls->newRoutine = newRoutine;
  cls->freeRoutine = freeRoutine;
  cls->info.instanceSize = instanceSize;
  va_list args;
  va_start(args, type);
  cls->info.creationTypes = readTypes(type, args);
  va_end(args);
  state().current = cls.get();
  // The plug-in hands this pointer back to newobject(), which casts it to Class again.
  if (classVariable) *classVariable = reinterpret_cast<HostClass*>(cls.get());
  // Moving the owner leaves the Class where it is, so the raw pointers stored just above stay
  // good.
  state().classes.push_back(std::move(cls));
}

void addmess(HostMethod method, const char* name, int type, ...) {
  Class* cls = state().current;
  if (cls == nullptr || name == nullptr) return;
  va_list args;
  va_start(args, type);
  Class::Binding binding{name, method, readTypes(type, args)};
  va_end(args);
  // The class is described twice: info.messages for callers of classInfo(), bindings for dispatch.
  // This copy has to come before the move below empties `binding`.
  cls->info.messages.push_back({binding.name, binding.types});
  cls->bindings.push_back(std::move(binding));
}

void addfloat(HostMethod handler) {
  if (Class* cls = state().current) cls->floatHandler = handler, cls->info.hasFloat = true;
}
void addint(HostMethod handler) {
  if (Class* cls = state().current) cls->intHandler = handler, cls->info.hasInt = true;
}
void addbang(HostMethod handler) {
  if (Class* cls = state().current) cls->bangHandler = handler, cls->info.hasBang = true;
}

void* newobject(HostClass* hostClass) {
  auto* cls = reinterpret_cast<Class*>(hostClass);
  // instanceSize counts the header too; a smaller block would be overrun by the header writes
  // below.
  if (cls == nullptr || cls->info.instanceSize < static_cast<int16_t>(sizeof(SignalObjectHeader))) {
    return nullptr;
  }
  const size_t size = static_cast<size_t>(cls->info.instanceSize);
  void* object = ::operator new (size, std::align_val_t{alignof(std::max_align_t)});
  // The host fills its header; the rest is left for the object (garbage in
  // a real host, so fill it with a pattern a missing zero-fill would show).
  memset(object, 0xA5, size);
  auto* instance = new Instance;
  instance->cls = cls;
  instance->object = object;
  auto* header = static_cast<SignalObjectHeader*>(object);
  // With instance->object this completes the two-way link; instanceOf() depends on it.
  header->hostData = instance;
  header->inletNumber = 0;
  header->reserved = 0;
  return object;
}

// Only "signal" outlets are counted, and startDsp() sizes its records from that count, so outlets
// must be made before it runs. The handle returned is the Instance itself, the same for each
// outlet.
void* outlet_new(void* object, const char* type) {
  Instance* instance = instanceOf(object);
  if (instance == nullptr) return nullptr;
  if (type != nullptr && strcmp(type, "signal") == 0) ++instance->outlets;
  return instance;
}

void post(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print(ConsoleKind::Post, format, args);
  va_end(args);
}

void error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print(ConsoleKind::Error, format, args);
  va_end(args);
}

void assist_string(int32_t listId, int32_t kind, int32_t number, int32_t firstInlet, int32_t firstOutlet, char* text) {
  if (text == nullptr) return;
  // Cleared before the checks, so an unknown list, kind or number leaves an empty text.
  text[0] = '\0';
  auto found = state().stringLists.find(listId);
  if (found == state().stringLists.end() || number < 0) return;
  int64_t entry = -1;
  // Added in 64 bits so that large arguments cannot overflow. With firstInlet 1, inlet 2 gives
  // entry 3, which is index 2 in the vector.
  if (kind == kAssistInlet) entry = int64_t{firstInlet} + number;
  if (kind == kAssistOutlet) entry = int64_t{firstOutlet} + number;
  // Entries are numbered from 1.
  if (entry < 1 || entry > static_cast<int64_t>(found->second.size())) return;
  // `text` must have room for kAssistTextSize bytes; a longer entry is cut to fit, terminator
  // included.
  snprintf(text, kAssistTextSize, "%s", found->second[static_cast<size_t>(entry - 1)].c_str());
}

}  // extern "C"
