// The host calls a plug-in makes through the MaxAPI library: class set-up,
// messages, object creation, outlets and the console. Our own declarations,
// written from what the plug-ins rely on.
#pragma once

#include <stdint.h>

#include "HostExport.h"

extern "C" {

// Opaque class record, created by setup() into the plug-in's class variable.
struct HostClass;

// First member of every instance record. The host fills it; a plug-in reads
// only the number of the inlet through which the current message arrived.
struct SignalObjectHeader {
  void* hostData;       // the host's own bookkeeping for this instance
  int32_t inletNumber;  // 0 = leftmost
  int32_t reserved;
};

// Argument type codes for setup() and addmess() lists.
enum : int16_t {
  kArgEnd = 0,            // ends a type list
  kArgOptionalFloat = 6,  // one optional float creation argument
  kArgList = 8,           // handler(instance, name, count, atoms)
  kArgHostOnly = 9,       // sent by the host only ("dsp", "assist")
};

// Atom type codes.
enum : int16_t {
  kAtomInt = 1,
  kAtomFloat = 2,
  kAtomSymbol = 3,  // value is a host symbol number; plug-ins skip these
};

// One message argument: a 16-bit type, then a 32-bit value, packed back to
// back in an array.
#pragma pack(push, 2)
struct Atom {
  int16_t type;
  union {
    int32_t integer;
    float number;
    int32_t symbol;
  } value;
};
#pragma pack(pop)
static_assert(sizeof(Atom) == 6, "atoms are packed back to back");

// Generic routine pointer handed to the host; the host calls each routine
// with the signature its role implies:
//   new routine        void* (*)(void)
//   free routine       void (*)(void* instance)
//   float handler      void (*)(void* instance, double value)
//   int handler        void (*)(void* instance, int32_t value)
//   bang handler       void (*)(void* instance)
//   "dsp"              void (*)(void* instance, SignalRecord** records, int16_t* counts)
//   "assist"           void (*)(void* instance, void* box, int32_t kind, int32_t number, char* text)
//   list message       void (*)(void* instance, const char* name, int16_t count, Atom* atoms)
typedef void (*HostMethod)(void);

// Assistance kinds passed to "assist" and assist_string().
enum : int32_t { kAssistInlet = 1, kAssistOutlet = 2 };
// Size of the text buffer the host hands to "assist".
enum : int32_t { kAssistTextSize = 256 };
// The host string list of assistance texts, the list a plug-in names to
// assist_string().
enum : int32_t { kAssistStringList = 9981 };

// Class set-up, in main(): setup(), then addmess() etc., then
// z_add_signalmethod() (MaxAudio) last. The type list after `type` ends with 0.
// Type codes travel as int: a variable argument list cannot start after a
// parameter narrower than int.
MAXAPI_FN void setup(HostClass** classVariable, HostMethod newRoutine, HostMethod freeRoutine, int16_t instanceSize,
                     HostMethod menuRoutine, int type, ...);
MAXAPI_FN void addmess(HostMethod method, const char* name, int type, ...);
MAXAPI_FN void addfloat(HostMethod handler);
MAXAPI_FN void addint(HostMethod handler);
MAXAPI_FN void addbang(HostMethod handler);

// Creation: an instance of `cls` with its header filled, or null.
MAXAPI_FN void* newobject(HostClass* cls);
// Adds an outlet of the given type ("signal") on the right.
MAXAPI_FN void* outlet_new(void* instance, const char* type);

// Console: post() prints a line, error() an error line (both printf-style).
MAXAPI_FN void post(const char* format, ...);
MAXAPI_FN void error(const char* format, ...);

// Fills `text` (kAssistTextSize bytes) with the assistance text of inlet or
// outlet `number` from host string list `listId`: inlets from entry
// `firstInlet`, outlets from entry `firstOutlet`.
MAXAPI_FN void assist_string(int32_t listId, int32_t kind, int32_t number, int32_t firstInlet, int32_t firstOutlet,
                             char* text);

}  // extern "C"
