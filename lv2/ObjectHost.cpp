// The host API on the LV2 side: what a plug-in's main(), new routine and
// handlers call, and the instances the plug-in's LV2 code drives.
//
// Each plug-in binary links its own copy of this file, so the plug-in's
// class and its routines are plain globals here, and a version script keeps
// every name but lv2_descriptor inside the binary. Instances are created one
// at a time under a lock (LV2 hosts may instantiate from several threads);
// the host calls made during creation (newobject, z_dsp_setup, outlet_new,
// sys_getsr, dsp_add, post) go to the instance being created.
#include "lv2/ObjectHost.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#include "host/MaxAPI.h"
#include "host/MaxAudio.h"

// The plug-in's own main(), called through a C file (C++ may not call main).
extern "C" int lv2host_plugin_main(void);

namespace lv2host {
namespace {

constexpr int kMaxMessages = 8;
constexpr int kMaxSignals = 16;
constexpr size_t kLineSize = 1024;

// The plug-in's class as its main() registers it.
struct PluginClass {
  bool set = false;
  size_t instanceSize = 0;
  HostMethod newRoutine = nullptr;
  HostMethod freeRoutine = nullptr;
  HostMethod floatHandler = nullptr;
  HostMethod bangHandler = nullptr;
  HostMethod dspMethod = nullptr;
  struct Message {
    const char* name;
    HostMethod method;
  } messages[kMaxMessages] = {};
  int messageCount = 0;
};

PluginClass plugin;
std::once_flag registration;

// WebAssembly built without threads (the web page's modules) has one
// thread and no mutex: creation needs no lock there, and every line comes
// from the creator.
#if defined(__wasm__) && !defined(_REENTRANT)
using ThreadId = int;
ThreadId currentThread() { return 1; }
struct CreationLock {
  void lock() {}
  void unlock() {}
};
#else
using ThreadId = std::thread::id;
ThreadId currentThread() { return std::this_thread::get_id(); }
using CreationLock = std::mutex;
#endif
CreationLock creationLock;

// The creation in progress, and the thread that runs it: console lines from
// any other thread (an instance's run, a message during it) are dropped.
ObjectInstance* creating = nullptr;
Console* creatingConsole = nullptr;
float creatingRate = 44100.0f;
std::atomic<ThreadId> creator{};

std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> runAllocations{0};
std::atomic<int64_t> blocks{0};

bool onCreatorThread() { return creator.load(std::memory_order_relaxed) == currentThread(); }

void printLine(bool isError, const char* format, va_list args) {
  if (!onCreatorThread() || creatingConsole == nullptr) return;
  char line[kLineSize];
  vsnprintf(line, sizeof line, format ? format : "", args);
  creatingConsole->line(isError, line);
}

SignalObjectHeader* headerOf(void* record) { return static_cast<SignalObjectHeader*>(record); }

ObjectInstance* instanceOf(void* record) {
  return record ? static_cast<ObjectInstance*>(headerOf(record)->hostData) : nullptr;
}

}  // namespace

bool registerClass() {
  std::call_once(registration, [] { lv2host_plugin_main(); });
  return plugin.set && plugin.newRoutine != nullptr && plugin.dspMethod != nullptr;
}

std::unique_ptr<ObjectInstance> ObjectInstance::create(float sampleRate, int maxFrames, Console* console) {
  if (!registerClass() || maxFrames < 1) return nullptr;
  std::lock_guard<CreationLock> lock(creationLock);
  std::unique_ptr<ObjectInstance> x(new (std::nothrow) ObjectInstance);
  if (!x) return nullptr;
  creating = x.get();
  creatingConsole = console;
  creatingRate = sampleRate;
  creator.store(currentThread());
  struct EndCreation {
    ~EndCreation() {
      creator.store(ThreadId{});
      creating = nullptr;
      creatingConsole = nullptr;
    }
  } end;

  void* record = reinterpret_cast<void* (*)(void)>(plugin.newRoutine)();
  if (record == nullptr) {
    // A record the routine gave up on goes back without its free routine,
    // which expects a built object.
    if (x->record_) t_freebytes(x->record_, plugin.instanceSize);
    x->record_ = nullptr;
    return nullptr;
  }

  x->maxFrames_ = maxFrames;
  const int signals = x->inlets_ + x->outlets_count_;
  x->bufferBytes_ = sizeof(float) * static_cast<size_t>(signals > 0 ? signals : 1) * static_cast<size_t>(maxFrames);
  x->buffers_ = static_cast<float*>(calloc(1, x->bufferBytes_));
  if (x->buffers_ == nullptr) return nullptr;
  SignalRecord records[2 * kMaxSignals];
  SignalRecord* pointers[2 * kMaxSignals];
  // No inlet carries a signal: every control arrives as a number.
  int16_t connections[2 * kMaxSignals] = {0};
  for (int s = 0; s < signals; ++s) {
    records[s] = {maxFrames, x->buffers_ + static_cast<size_t>(s) * static_cast<size_t>(maxFrames), sampleRate};
    pointers[s] = &records[s];
  }
  for (int j = 0; j < x->outlets_count_; ++j) {
    connections[x->inlets_ + j] = 1;
    x->outlets_[j] = records[x->inlets_ + j].samples;
  }
  reinterpret_cast<void (*)(void*, SignalRecord**, int16_t*)>(plugin.dspMethod)(x->record_, pointers, connections);
  if (x->routineCount_ == 0) return nullptr;
  size_t total = 0;
  for (const Block& b : x->blocks_) total += b.size;
  x->snapshot_.resize(total);
  unsigned char* copy = x->snapshot_.data();
  for (const Block& b : x->blocks_) {
    memcpy(copy, b.at, b.size);
    copy += b.size;
  }
  return x;
}

ObjectInstance::~ObjectInstance() {
  if (record_ != nullptr) {
    if (plugin.freeRoutine) reinterpret_cast<void (*)(void*)>(plugin.freeRoutine)(record_);
    t_freebytes(record_, plugin.instanceSize);
  }
  free(buffers_);
}

void ObjectInstance::setInlet(int inlet, float value) {
  if (plugin.floatHandler == nullptr || inlet < 0 || inlet >= inlets_) return;
  headerOf(record_)->inletNumber = inlet;
  reinterpret_cast<void (*)(void*, double)>(plugin.floatHandler)(record_, static_cast<double>(value));
}

void ObjectInstance::bang() {
  if (plugin.bangHandler == nullptr) return;
  headerOf(record_)->inletNumber = 0;
  reinterpret_cast<void (*)(void*)>(plugin.bangHandler)(record_);
}

void ObjectInstance::message(const char* name, int32_t number) {
  for (int m = 0; m < plugin.messageCount; ++m) {
    if (strcmp(plugin.messages[m].name, name) != 0) continue;
    Atom atom;
    atom.type = kAtomInt;
    atom.value.integer = number;
    headerOf(record_)->inletNumber = 0;
    reinterpret_cast<void (*)(void*, const char*, int16_t, Atom*)>(plugin.messages[m].method)(record_, name, 1, &atom);
  }
}

void ObjectInstance::reset() {
  const unsigned char* copy = snapshot_.data();
  for (const Block& b : blocks_) {
    memcpy(b.at, copy, b.size);
    copy += b.size;
  }
}

void ObjectInstance::track(void* block, size_t size) { blocks_.push_back({block, size}); }

// The chain's routines with their last word, the vector size, set to this
// stretch: the objects compute any vector size up to the one given at "dsp".
void ObjectInstance::render(int frames) {
  if (frames <= 0) return;
  if (frames > maxFrames_) frames = maxFrames_;
  for (int r = 0; r < routineCount_; ++r) {
    const Routine& routine = routines_[r];
    words_[routine.first + routine.count - 1] = frames;
    routine.routine(&words_[routine.first - 1]);
  }
}

void ObjectInstance::renderTogether(play::ObjectPort* const* ports, int count, int frames) {
  if (frames <= 0) return;
  if (frames > maxFrames_) frames = maxFrames_;
  constexpr int kMost = 32;
  for (int first = 0; first < count; first += kMost) {
    const int size = count - first < kMost ? count - first : kMost;
    ObjectInstance* instances[kMost];
    int routines = 0;
    for (int q = 0; q < size; ++q) {
      instances[q] = static_cast<ObjectInstance*>(ports[first + q]);
      if (instances[q]->routineCount_ > routines) routines = instances[q]->routineCount_;
    }
    // Routine r of every instance, then routine r + 1: each instance's own
    // routines still run in their order.
    for (int r = 0; r < routines; ++r) {
      intptr_t* chains[kMost];
      int together = 0;
      PerformRoutine routine = nullptr;
      GroupRoutine group = nullptr;
      for (int q = 0; q < size; ++q) {
        ObjectInstance& x = *instances[q];
        if (r >= x.routineCount_) continue;
        const Routine& it = x.routines_[r];
        x.words_[it.first + it.count - 1] = frames;
        intptr_t* words = &x.words_[it.first - 1];
        if (it.group != nullptr && (together == 0 || (it.routine == routine && it.group == group))) {
          routine = it.routine;
          group = it.group;
          chains[together++] = words;
        } else {
          it.routine(words);
        }
      }
      if (together == 1) routine(chains[0]);
      if (together > 1) group(chains, together);
    }
  }
}

bool ObjectInstance::addRoutine(PerformRoutine routine, int32_t k, const intptr_t* words) {
  if (routine == nullptr || k < 1 || routineCount_ >= kMaxRoutines || wordCount_ + k + 1 > kMaxWords) return false;
  words_[wordCount_] = 0;  // word 0, which the routine skips
  const int first = wordCount_ + 1;
  for (int w = 0; w < k; ++w) words_[first + w] = words[w];
  routines_[routineCount_++] = {routine, first, k, nullptr};
  wordCount_ = first + k;
  return true;
}

void ObjectInstance::addGroup(PerformRoutine routine, GroupRoutine group) {
  for (int r = 0; r < routineCount_; ++r) {
    if (routines_[r].routine == routine) routines_[r].group = group;
  }
}

void ObjectInstance::addInlets(int count) {
  if (inlets_ > 0) return;
  inlets_ = count < 1 ? 1 : (count > kMaxSignals ? kMaxSignals : count);
}

bool ObjectInstance::addOutlet() {
  if (outlets_count_ >= kMaxSignals) return false;
  ++outlets_count_;
  return true;
}

uint64_t allocationsDuringRun() { return runAllocations.load(); }
int64_t liveBlocks() { return blocks.load(); }

RunScope::RunScope() : before_(allocations.load(std::memory_order_relaxed)) {}
RunScope::~RunScope() {
  const uint64_t during = allocations.load(std::memory_order_relaxed) - before_;
  if (during != 0) runAllocations.fetch_add(during, std::memory_order_relaxed);
}

}  // namespace lv2host

using lv2host::creating;
using lv2host::plugin;

extern "C" {

void setup(HostClass** classVariable, HostMethod newRoutine, HostMethod freeRoutine, int16_t instanceSize, HostMethod,
           int, ...) {
  if (plugin.set || instanceSize < static_cast<int16_t>(sizeof(SignalObjectHeader))) return;
  plugin.set = true;
  plugin.instanceSize = static_cast<size_t>(instanceSize);
  plugin.newRoutine = newRoutine;
  plugin.freeRoutine = freeRoutine;
  if (classVariable) *classVariable = reinterpret_cast<HostClass*>(&plugin);
}

void addmess(HostMethod method, const char* name, int type, ...) {
  if (!plugin.set || name == nullptr || method == nullptr) return;
  if (strcmp(name, "dsp") == 0) {
    plugin.dspMethod = method;
  } else if (type == kArgList && plugin.messageCount < lv2host::kMaxMessages) {
    plugin.messages[plugin.messageCount++] = {name, method};
  }
  // "assist" has no counterpart: LV2 hosts show the port names instead.
}

void addfloat(HostMethod handler) {
  if (plugin.set) plugin.floatHandler = handler;
}

// Every number reaches the float handler; the frame's int handler only
// converts to it anyway.
void addint(HostMethod) {}

void addbang(HostMethod handler) {
  if (plugin.set) plugin.bangHandler = handler;
}

void* newobject(HostClass* cls) {
  if (cls != reinterpret_cast<HostClass*>(&plugin) || creating == nullptr || creating->record() != nullptr) {
    return nullptr;
  }
  void* record = t_getbytes(plugin.instanceSize);
  if (record == nullptr) return nullptr;
  memset(record, 0, plugin.instanceSize);
  auto* header = static_cast<SignalObjectHeader*>(record);
  header->hostData = creating;
  header->inletNumber = 0;
  creating->adopt(record);
  return record;
}

void* outlet_new(void* record, const char* type) {
  lv2host::ObjectInstance* x = lv2host::instanceOf(record);
  if (x == nullptr || type == nullptr || strcmp(type, "signal") != 0 || !x->addOutlet()) return nullptr;
  return x;
}

void post(const char* format, ...) {
  va_list args;
  va_start(args, format);
  lv2host::printLine(false, format, args);
  va_end(args);
}

void error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  lv2host::printLine(true, format, args);
  va_end(args);
}

void assist_string(int32_t, int32_t, int32_t, int32_t, int32_t, char* text) {
  if (text) text[0] = '\0';
}

int z_add_signalmethod(void) { return 0; }

void z_dsp_setup(void* record, int16_t inletCount) {
  if (lv2host::ObjectInstance* x = lv2host::instanceOf(record)) x->addInlets(inletCount);
}

// The instance leaves its chain when the adapter deletes it.
void z_dsp_free(void*) {}

void dsp_add(PerformRoutine routine, int32_t k, ...) {
  if (creating == nullptr || k < 1 || k > lv2host::ObjectInstance::kMaxWords) return;
  intptr_t words[lv2host::ObjectInstance::kMaxWords];
  va_list args;
  va_start(args, k);
  for (int32_t w = 0; w < k; ++w) words[w] = va_arg(args, intptr_t);
  va_end(args);
  creating->addRoutine(routine, k, words);
}

// The instance being created runs `routine` in its group form wherever
// renderTogether takes it with others.
void dsp_add_group(PerformRoutine routine, GroupRoutine group) {
  if (creating != nullptr && routine != nullptr && group != nullptr) creating->addGroup(routine, group);
}

float sys_getsr(void) { return lv2host::creatingRate; }

void* t_getbytes(size_t size) {
  lv2host::allocations.fetch_add(1, std::memory_order_relaxed);
  void* block = malloc(size > 0 ? size : 1);
  if (block) lv2host::blocks.fetch_add(1, std::memory_order_relaxed);
  // What an instance allocates while it is created is its state: reset
  // copies it back from the snapshot taken at the end of creation.
  if (block && creating != nullptr && lv2host::onCreatorThread()) {
    try {
      creating->track(block, size);
    } catch (const std::bad_alloc&) {
      free(block);
      lv2host::blocks.fetch_sub(1, std::memory_order_relaxed);
      return nullptr;
    }
  }
  return block;
}

void t_freebytes(void* block, size_t) {
  if (block == nullptr) return;
  lv2host::blocks.fetch_sub(1, std::memory_order_relaxed);
  free(block);
}

}  // extern "C"
