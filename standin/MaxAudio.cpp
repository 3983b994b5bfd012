// Stand-in implementation of the MaxAudio library: signal objects, the
// signal chain, the sample rate and the checked allocator.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>

#include "Internal.h"

namespace standin {
namespace {

// State shared by all instances. Allocation records are keyed by block address and not by
// instance, so a leak shows up as a size without its owner.
struct AudioState {
  float sampleRate = 44100.0f;
  Instance* receivingDsp = nullptr;  // the instance whose "dsp" is running
  // Allocator bookkeeping.
  uint64_t allocations = 0;
  // Numbers of the calls that must fail, counted like allocations from the last resetAllocator().
  std::set<uint64_t> failing;
  std::map<void*, size_t> live;
  std::vector<std::string> problems;
};

AudioState& state() {
  static AudioState s;
  return s;
}

}  // namespace

// Sets only what sys_getsr() returns. startDsp() leaves it alone and hands its own rate to the
// object through the signal records, so a new routine that asks for the rate needs this call
// first.
void setSampleRate(float rate) { state().sampleRate = rate; }

void startDsp(Instance* instance, float sampleRate, int vectorSize, const std::vector<int16_t>& connections) {
  if (vectorSize < 0) vectorSize = 0;
  instance->vectorSize = vectorSize;
  instance->chain.clear();
  const int shared = std::max(instance->inlets, instance->outlets);
  // At least one slot, so a vector size of 0 still gives each record a usable address. Reassigning
  // the vectors ends the life of pointers obtained from inletVector() or outletVector() earlier.
  instance->vectors.assign(static_cast<size_t>(shared), std::vector<float>(std::max(vectorSize, 1), 0.0f));
  instance->records.clear();
  instance->connections.assign(static_cast<size_t>(instance->inlets + instance->outlets), 0);
  for (int i = 0; i < instance->inlets + instance->outlets; ++i) {
    // Records run inlets first, then outlets, and both start again at slot 0. With 2 inlets and 1
    // outlet, record 2 is outlet 0 and uses slot 0, the memory of inlet 0.
    const int slot = i < instance->inlets ? i : i - instance->inlets;
    instance->records.push_back({vectorSize, instance->vectors[static_cast<size_t>(slot)].data(), sampleRate});
    if (i < instance->inlets && static_cast<size_t>(i) < connections.size()) {
      instance->connections[static_cast<size_t>(i)] = connections[static_cast<size_t>(i)];
    }
  }
  for (int j = 0; j < instance->outlets; ++j) instance->connections[static_cast<size_t>(instance->inlets + j)] = 1;

  std::vector<SignalRecord*> pointers;
  // Addresses are taken only once records is complete, because a push_back may move its elements.
  for (auto& record : instance->records) pointers.push_back(&record);
  for (const auto& binding : instance->cls->bindings) {
    if (binding.name != "dsp") continue;
    // dsp_add() gets no instance from its caller and finds it here. Outside this call the pointer
    // is null and dsp_add() adds nothing.
    state().receivingDsp = instance;
    reinterpret_cast<void (*)(void*, SignalRecord**, int16_t*)>(binding.method)(instance->object, pointers.data(),
                                                                                instance->connections.data());
    state().receivingDsp = nullptr;
    break;
  }
}

float* inletVector(Instance* instance, int inlet) { return instance->records[static_cast<size_t>(inlet)].samples; }

float* outletVector(Instance* instance, int outlet) {
  return instance->records[static_cast<size_t>(instance->inlets + outlet)].samples;
}

void runVector(Instance* instance) {
  // An unconnected inlet reads zeros. startDsp() hands out zeroed vectors
  // and only a signal (on a connected inlet) or an outlet writes them, so
  // only the vectors an outlet shares need zeroing again.
  const int shared = std::min(instance->inlets, instance->outlets);
  for (int i = 0; i < shared; ++i) {
    // Without this, an unconnected inlet would read what the outlet sharing its slot wrote during
    // the previous vector.
    if (instance->connections[static_cast<size_t>(i)] == 0) {
      std::fill(instance->vectors[static_cast<size_t>(i)].begin(), instance->vectors[static_cast<size_t>(i)].end(),
                0.0f);
    }
  }
  for (auto& entry : instance->chain) {
    intptr_t* words = entry.words.data();
    intptr_t* next = entry.routine(words);
    // A routine returns the address just past its own words: with 3 arguments that is words + 4,
    // counting the routine's own word. A wrong address is only reported; the loop takes the next
    // entry from the chain itself.
    if (next != words + entry.words.size()) {
      fprintf(stderr, "maxhost: a perform routine returned the wrong address\n");
    }
  }
}

int chainLength(const Instance* instance) { return static_cast<int>(instance->chain.size()); }

void failAllocation(uint64_t n) { state().failing.insert(n); }
uint64_t allocationCount() { return state().allocations; }

std::vector<std::string> allocatorProblems(bool includeOutstanding) {
  // A copy, so outstanding blocks are listed in this result without being recorded as lasting
  // problems.
  std::vector<std::string> problems = state().problems;
  if (includeOutstanding) {
    for (const auto& [block, size] : state().live) {
      char line[128];
      snprintf(line, sizeof line, "block of %zu bytes never returned", size);
      problems.push_back(line);
    }
  }
  return problems;
}

size_t bytesOutstanding() {
  size_t total = 0;
  for (const auto& [block, size] : state().live) total += size;
  return total;
}

void resetAllocator() {
  // Frees blocks that objects may still hold, so destroy those objects first.
  for (const auto& [block, size] : state().live) free(block);
  state().live.clear();
  state().problems.clear();
  state().failing.clear();
  state().allocations = 0;
}

}  // namespace standin

using namespace standin;

extern "C" {

int z_add_signalmethod(void) {
  if (Class* cls = lastRegisteredClass()) {
    // Marks the class registered last, so setup() must come before this call.
    const_cast<ClassInfo&>(classInfo(cls)).isSignalClass = true;
  }
  return 0;
}

void z_dsp_setup(void* object, int16_t inletCount) {
  Instance* instance = instanceOf(object);
  // The first declaration stands; later calls change nothing.
  if (instance == nullptr || instance->signalInletsDeclared) return;
  instance->signalInletsDeclared = true;
  instance->inlets = std::max<int>(inletCount, 0);
}

void z_dsp_free(void* object) {
  // Drops the entries, whose words may point into the object about to go away.
  if (Instance* instance = instanceOf(object)) instance->chain.clear();
}

void dsp_add(PerformRoutine routine, int32_t k, ...) {
  Instance* instance = state().receivingDsp;
  if (instance == nullptr || routine == nullptr || k < 0 || k > 256) return;
  ChainEntry entry{routine, {}};
  entry.words.push_back(reinterpret_cast<intptr_t>(routine));
  va_list args;
  va_start(args, k);
  // Each argument is read at pointer width, so callers must pass values of that width.
  for (int32_t i = 0; i < k; ++i) entry.words.push_back(va_arg(args, intptr_t));
  va_end(args);
  instance->chain.push_back(std::move(entry));
}

// The stand-in host runs each instance's chain on its own.
void dsp_add_group(PerformRoutine, GroupRoutine) {}

float sys_getsr(void) { return state().sampleRate; }

void* t_getbytes(size_t size) {
  AudioState& s = state();
  // Failed calls are counted too: after 5 calls, failAllocation(6) hits the next one and the
  // seventh succeeds.
  const uint64_t n = ++s.allocations;
  if (s.failing.count(n)) return nullptr;
  void* block = malloc(size == 0 ? 1 : size);
  // Records the size asked for, so a request for 0 bytes must be returned with size 0 although 1
  // was allocated.
  if (block != nullptr) s.live[block] = size;
  return block;
}

void t_freebytes(void* block, size_t size) {
  AudioState& s = state();
  char line[160];
  if (block == nullptr) {
    s.problems.push_back("t_freebytes called with a null block");
    return;
  }
  auto found = s.live.find(block);
  // An unknown address is recorded but not passed to free(), so a second return leaves the heap
  // intact.
  if (found == s.live.end()) {
    snprintf(line, sizeof line, "block returned twice or never allocated (%zu bytes)", size);
    s.problems.push_back(line);
    return;
  }
  // A wrong size is recorded, yet the block is still released and so is not also listed as
  // outstanding.
  if (found->second != size) {
    snprintf(line, sizeof line, "block of %zu bytes returned with size %zu", found->second, size);
    s.problems.push_back(line);
  }
  free(block);
  s.live.erase(found);
}

}  // extern "C"
