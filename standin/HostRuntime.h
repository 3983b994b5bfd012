// The host side of the stand-in host libraries: what a host program (or a
// test) uses to drive plug-ins through the same calls the real host makes.
// Plug-ins never include this header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/MaxAPI.h"
#include "host/MaxAudio.h"

namespace standin {

enum class ConsoleKind { Post, Error };
// Receives every console line a plug-in prints (without a trailing newline).
using ConsoleSink = void (*)(ConsoleKind kind, const char* text, void* context);
// The default sink writes post() lines as they are and error() lines as
// "error: TEXT" to standard error.
MAXAPI_FN void setConsoleSink(ConsoleSink sink, void* context);
MAXAPI_FN void defaultConsoleSink(ConsoleKind kind, const char* text, void* context);

// The rate sys_getsr() reports.
MAXAUDIO_FN void setSampleRate(float rate);

// A class as registered by a plug-in's main().
struct ClassInfo {
  int16_t instanceSize = 0;
  std::vector<int16_t> creationTypes;  // setup()'s argument types
  struct Message {
    std::string name;
    std::vector<int16_t> types;
  };
  std::vector<Message> messages;  // addmess() order
  bool hasFloat = false, hasInt = false, hasBang = false;
  bool isSignalClass = false;
};

struct Class;     // opaque
struct Instance;  // opaque

// The class most recently created by setup(), or null.
MAXAPI_FN Class* lastRegisteredClass();
MAXAPI_FN const ClassInfo& classInfo(const Class* cls);

// Creates an instance through the class's new routine; null if it returned
// none. Creation arguments are checked against the class's types by the
// caller; the new routine takes none.
MAXAPI_FN Instance* createInstance(Class* cls);
// Calls the class's free routine and forgets the instance.
MAXAPI_FN void destroyInstance(Instance* instance);
MAXAPI_FN void* instanceObject(Instance* instance);
MAXAPI_FN int inletCount(const Instance* instance);
MAXAPI_FN int outletCount(const Instance* instance);

// Messages, delivered at an inlet (the header's inlet number is set first).
// Each returns false when the class binds no handler for it.
MAXAPI_FN bool sendFloat(Instance* instance, int inlet, double value);
MAXAPI_FN bool sendInt(Instance* instance, int inlet, int32_t value);  // float handler if no int one
MAXAPI_FN bool sendBang(Instance* instance, int inlet);
MAXAPI_FN bool sendList(Instance* instance, int inlet, const char* selector, const std::vector<Atom>& atoms);
// "assist": returns the text the object filled in (empty when none).
MAXAPI_FN std::string assist(Instance* instance, int32_t kind, int32_t number);
// Symbol numbers for kAtomSymbol atoms.
MAXAPI_FN int32_t internSymbol(const std::string& name);

// Starts audio: builds one vector per signal (outlet j shares inlet j's
// memory), sends "dsp" with `connections[i]` for inlet i (missing = 0) and
// collects what the object adds to the chain. Replaces any earlier chain.
MAXAUDIO_FN void startDsp(Instance* instance, float sampleRate, int vectorSize,
                          const std::vector<int16_t>& connections);
// The sample vector of inlet i / outlet j of the running chain (vectorSize
// floats, at least one slot).
MAXAUDIO_FN float* inletVector(Instance* instance, int inlet);
MAXAUDIO_FN float* outletVector(Instance* instance, int outlet);
// Runs the chain once. Inlets without a signal read zeros (the vectors an
// outlet shares are zeroed again first); connected inlets must have been
// filled by the caller.
MAXAUDIO_FN void runVector(Instance* instance);
// Number of routines the object has in the chain.
MAXAUDIO_FN int chainLength(const Instance* instance);

// Allocator checks.
MAXAUDIO_FN void failAllocation(uint64_t n);  // the n-th t_getbytes (1 = first) returns null
MAXAUDIO_FN uint64_t allocationCount();
// Every block not returned, returned twice or returned with another size;
// empty when the allocator is clean. Outstanding blocks are listed when
// `includeOutstanding` is set.
MAXAUDIO_FN std::vector<std::string> allocatorProblems(bool includeOutstanding = true);
MAXAUDIO_FN size_t bytesOutstanding();
// Forgets every failure setting, count and record (between tests).
MAXAUDIO_FN void resetAllocator();

// Host string lists served by assist_string().
MAXAPI_FN void setStringList(int32_t listId, const std::vector<std::string>& entries);

}  // namespace standin
