// The host API written on Pd's: what a plug-in's main(), new routine and
// handlers call, mapped onto Pd's classes, inlets, outlets and signal chain.
//
// Each external links its own copy of this file, so the plug-in's class and
// its routines are plain globals here. A Pd object (PdObject) carries the
// plug-in's instance record, allocated apart from it, because the record
// starts with our host header while a Pd object must start with Pd's.
//
// How numbers reach the object: Pd stores a number sent to a secondary
// signal inlet as that inlet's scalar and tells the object nothing. The
// adapter keeps a marker in each scalar; whenever a number has replaced the
// marker, it hands that number to the plug-in's float handler (with the
// inlet number set) and puts the marker back. This runs at every "dsp"
// before the plug-in's own "dsp", and at the start of every block, before
// the plug-in's PerformRoutine. Numbers at the left inlet, bang and named
// messages go to the handlers at once.
//
// post, sys_getsr and dsp_add are Pd's own: their declarations in our host
// API and in m_pd.h are the same C functions (the compiler checks that they
// agree, since this file includes both).
#include <m_pd.h>
extern "C" {
#include <m_imp.h>  // obj_findsignalscalar, obj_issignaloutlet (no C++ guard of its own)
}
#include <g_canvas.h>  // linetraverser: the connections of a canvas
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <bit>

// m_pd.h keeps old names of its allocator as macros; ours are functions.
#undef t_getbytes
#undef t_freebytes
// Pd has an outlet_new of its own with other arguments, so in the Pd build
// the plug-ins' outlet_new is compiled under this name (pd/CMakeLists.txt).
#define outlet_new hostapi_outlet_new
// On Windows m_pd.h declares post, dsp_add and sys_getsr as imported from
// pd.dll, and the host API declares them again as plain functions; calls
// through either reach pd.dll (its import library has both forms).
#if defined(_WIN32)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#endif
#include "host/MaxAPI.h"
#include "host/MaxAudio.h"
#if defined(_WIN32)
#pragma GCC diagnostic pop
#endif
#undef outlet_new

#include "pd/PdHost.h"

static_assert(PD_FLOATSIZE == 32, "the plug-ins' samples are 32-bit floats");
static_assert(sizeof(t_int) == sizeof(intptr_t), "perform words are pointer-sized");

namespace {

constexpr int kMaxSignals = 16;   // inlets, and outlets, per object
constexpr int kMaxMessages = 8;   // named list messages per class
constexpr int kMaxAtoms = 32767;  // a list's atom count is a 16-bit number

// A number Pd cannot produce from a message: a quiet NaN with a payload.
constexpr uint32_t kNoNumberBits = 0x7fc0a5a5u;
const t_float kNoNumber = std::bit_cast<t_float>(kNoNumberBits);

struct PdObject {
  t_object pd;         // Pd's header
  t_float mainScalar;  // the left inlet's scalar (numbers there go to the handler)
  void* record;        // the plug-in's instance, our host header first
  t_glist* canvas;     // the canvas whose connections reach this object
  int inlets;
  int outlets;
  t_float* scalars[kMaxSignals];  // secondary inlets' scalars (index 0 unused)
};

// The plug-in's class as its main() registers it.
struct PluginClass {
  const char* objectName = nullptr;
  t_class* pdClass = nullptr;
  size_t instanceSize = 0;
  HostMethod newRoutine = nullptr;
  HostMethod freeRoutine = nullptr;
  HostMethod floatHandler = nullptr;
  HostMethod bangHandler = nullptr;
  HostMethod dspMethod = nullptr;
  struct Message {
    t_symbol* name;
    HostMethod method;
  } messages[kMaxMessages];
  int messageCount = 0;
};

PluginClass plugin;
PdObject* creating = nullptr;  // the object whose new routine is running
PdObject* active = nullptr;    // the object whose routine is running, for error()

PdObject* objectOf(void* record) {
  return record ? static_cast<PdObject*>(static_cast<SignalObjectHeader*>(record)->hostData) : nullptr;
}

void setInlet(PdObject* x, int inlet) { static_cast<SignalObjectHeader*>(x->record)->inletNumber = inlet; }

// Casts a routine of any signature to the generic pointer types both APIs
// store; each is called back with the signature its role implies.
template <class F>
t_method pdMethod(F f) {
  return reinterpret_cast<t_method>(reinterpret_cast<void (*)(void)>(f));
}

// Runs a plug-in routine with `x` as the object errors are reported for.
struct Active {
  PdObject* saved;
  explicit Active(PdObject* x) : saved(active) { active = x; }
  ~Active() { active = saved; }
};

void deliverFloat(PdObject* x, int inlet, double value) {
  if (plugin.floatHandler == nullptr || x->record == nullptr) return;
  Active scope(x);
  setInlet(x, inlet);
  reinterpret_cast<void (*)(void*, double)>(plugin.floatHandler)(x->record, value);
}

// Hands every number that arrived at a secondary inlet since the last look to
// the float handler. Bounded, allocates nothing: also runs on the audio path.
void deliverNumbers(PdObject* x) {
  for (int i = 1; i < x->inlets; ++i) {
    t_float* scalar = x->scalars[i];
    if (scalar == nullptr || std::bit_cast<uint32_t>(*scalar) == kNoNumberBits) continue;
    const t_float value = *scalar;
    *scalar = kNoNumber;
    deliverFloat(x, i, value);
  }
}

t_int* numbersRoutine(t_int* words) {
  deliverNumbers(reinterpret_cast<PdObject*>(words[1]));
  return words + 2;
}

// A signal connection reaches inlet i when a line from a signal outlet ends
// there; such lines live in the canvas that holds the object.
void countConnections(const PdObject* x, int16_t* counts) {
  if (x->canvas == nullptr) return;
  t_linetraverser lines;
  linetraverser_start(&lines, x->canvas);
  while (linetraverser_next(&lines)) {
    if (lines.tr_ob2 != &x->pd || lines.tr_inno < 0 || lines.tr_inno >= x->inlets) continue;
    if (obj_issignaloutlet(lines.tr_ob, lines.tr_outno) && counts[lines.tr_inno] < INT16_MAX) {
      ++counts[lines.tr_inno];
    }
  }
}

void* pdNew(t_floatarg) {
  auto* x = reinterpret_cast<PdObject*>(pd_new(plugin.pdClass));
  x->canvas = canvas_getcurrent();
  x->inlets = 1;  // the left inlet is the object itself
  void* record;
  {
    Active scope(x);
    PdObject* outer = creating;
    creating = x;
    record = reinterpret_cast<void* (*)(void)>(plugin.newRoutine)();
    creating = outer;
  }
  if (record == nullptr) {
    // Pd reports "couldn't create"; a record the routine gave up on is
    // returned without its free routine, which expects a built object.
    if (x->record) freebytes(x->record, plugin.instanceSize);
    x->record = nullptr;
    pd_free(&x->pd.ob_pd);
    return nullptr;
  }
  return x;
}

void pdFree(PdObject* x) {
  if (x->record == nullptr) return;
  {
    Active scope(x);
    if (plugin.freeRoutine) reinterpret_cast<void (*)(void*)>(plugin.freeRoutine)(x->record);
  }
  freebytes(x->record, plugin.instanceSize);
  x->record = nullptr;
}

void pdFloat(PdObject* x, t_floatarg value) { deliverFloat(x, 0, value); }

void pdBang(PdObject* x) {
  Active scope(x);
  setInlet(x, 0);
  reinterpret_cast<void (*)(void*)>(plugin.bangHandler)(x->record);
}

// A named list message: Pd's atoms become ours (floats; symbols and anything
// else as symbols, which the plug-ins skip).
void pdMessage(PdObject* x, t_symbol* name, int argc, t_atom* argv) {
  const PluginClass::Message* found = nullptr;
  for (int m = 0; m < plugin.messageCount; ++m) {
    if (plugin.messages[m].name == name) found = &plugin.messages[m];
  }
  if (found == nullptr) return;
  if (argc > kMaxAtoms) {
    pd_error(x, "%s: %s: too many arguments (%d, at most %d)", plugin.objectName, name->s_name, argc, kMaxAtoms);
    return;
  }
  const size_t bytes = sizeof(Atom) * static_cast<size_t>(argc > 0 ? argc : 1);
  auto* atoms = static_cast<Atom*>(getbytes(bytes));
  if (atoms == nullptr) return;
  for (int a = 0; a < argc; ++a) {
    if (argv[a].a_type == A_FLOAT) {
      atoms[a].type = kAtomFloat;
      atoms[a].value.number = argv[a].a_w.w_float;
    } else {
      atoms[a].type = kAtomSymbol;
      atoms[a].value.symbol = 0;
    }
  }
  {
    Active scope(x);
    setInlet(x, 0);
    reinterpret_cast<void (*)(void*, const char*, int16_t, Atom*)>(found->method)(x->record, name->s_name,
                                                                                  static_cast<int16_t>(argc), atoms);
  }
  freebytes(atoms, bytes);
}

void pdDsp(PdObject* x, t_signal** signals) {
  const int count = x->inlets + x->outlets;
  SignalRecord records[2 * kMaxSignals];
  SignalRecord* pointers[2 * kMaxSignals];
  int16_t connections[2 * kMaxSignals] = {0};
  for (int s = 0; s < count; ++s) {
    records[s] = {signals[s]->s_n, signals[s]->s_vec, signals[s]->s_sr};
    pointers[s] = &records[s];
  }
  countConnections(x, connections);
  for (int j = 0; j < x->outlets; ++j) connections[x->inlets + j] = 1;

  deliverNumbers(x);
  if (x->inlets > 1) dsp_add(numbersRoutine, 1, x);
  Active scope(x);
  reinterpret_cast<void (*)(void*, SignalRecord**, int16_t*)>(plugin.dspMethod)(x->record, pointers, connections);
}

}  // namespace

void pdhostLoad(const char* objectName, int (*pluginMain)(void)) {
  plugin.objectName = objectName;
  pluginMain();
  if (plugin.pdClass == nullptr) pd_error(nullptr, "%s: the plug-in registered no class", objectName);
}

extern "C" {

void setup(HostClass** classVariable, HostMethod newRoutine, HostMethod freeRoutine, int16_t instanceSize, HostMethod,
           int type, ...) {
  if (plugin.pdClass != nullptr || plugin.objectName == nullptr ||
      instanceSize < static_cast<int16_t>(sizeof(SignalObjectHeader))) {
    return;
  }
  // The one creation argument the plug-ins declare is an optional float.
  const bool optionalFloat = type == kArgOptionalFloat;
  plugin.pdClass =
      class_new(gensym(plugin.objectName), reinterpret_cast<t_newmethod>(pdMethod(&pdNew)), pdMethod(&pdFree),
                sizeof(PdObject), CLASS_DEFAULT, optionalFloat ? A_DEFFLOAT : A_NULL, A_NULL);
  // Every inlet takes signals, the left one included (CLASS_MAINSIGNALIN,
  // without the macro's arithmetic on a null pointer).
  class_domainsignalin(plugin.pdClass, static_cast<int>(offsetof(PdObject, mainScalar)));
  plugin.instanceSize = static_cast<size_t>(instanceSize);
  plugin.newRoutine = newRoutine;
  plugin.freeRoutine = freeRoutine;
  if (classVariable) *classVariable = reinterpret_cast<HostClass*>(&plugin);
}

void addmess(HostMethod method, const char* name, int type, ...) {
  if (plugin.pdClass == nullptr || name == nullptr || method == nullptr) return;
  if (strcmp(name, "dsp") == 0) {
    plugin.dspMethod = method;
    class_addmethod(plugin.pdClass, pdMethod(&pdDsp), gensym("dsp"), A_CANT, A_NULL);
  } else if (type == kArgList && plugin.messageCount < kMaxMessages) {
    plugin.messages[plugin.messageCount++] = {gensym(name), method};
    class_addmethod(plugin.pdClass, pdMethod(&pdMessage), gensym(name), A_GIMME, A_NULL);
  }
  // "assist" has no counterpart: Pd shows help patches instead.
}

void addfloat(HostMethod handler) {
  if (plugin.pdClass == nullptr) return;
  plugin.floatHandler = handler;
  class_addfloat(plugin.pdClass, pdMethod(&pdFloat));
}

// Pd has no integers: every number arrives as a float, and the frame's int
// handler only converts to the float handler anyway.
void addint(HostMethod) {}

void addbang(HostMethod handler) {
  if (plugin.pdClass == nullptr) return;
  plugin.bangHandler = handler;
  class_addbang(plugin.pdClass, pdMethod(&pdBang));
}

void* newobject(HostClass* cls) {
  if (cls != reinterpret_cast<HostClass*>(&plugin) || creating == nullptr || creating->record != nullptr) {
    return nullptr;
  }
  void* record = getbytes(plugin.instanceSize);
  if (record == nullptr) return nullptr;
  auto* header = static_cast<SignalObjectHeader*>(record);
  header->hostData = creating;
  header->inletNumber = 0;
  creating->record = record;
  return record;
}

void* hostapi_outlet_new(void* record, const char* type) {
  PdObject* x = objectOf(record);
  if (x == nullptr || type == nullptr || strcmp(type, "signal") != 0 || x->outlets >= kMaxSignals) {
    return nullptr;
  }
  ++x->outlets;
  return outlet_new(&x->pd, &s_signal);
}

void post(const char* format, ...);  // Pd's own

void error(const char* format, ...) {
  char line[MAXPDSTRING];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format ? format : "", args);
  va_end(args);
  pd_error(active, "%s", line);
}

void assist_string(int32_t, int32_t, int32_t, int32_t, int32_t, char* text) {
  if (text) text[0] = '\0';
}

int z_add_signalmethod(void) { return 0; }

void z_dsp_setup(void* record, int16_t inletCount) {
  PdObject* x = objectOf(record);
  if (x == nullptr || x->inlets > 1) return;
  const int inlets = inletCount < 1 ? 1 : (inletCount > kMaxSignals ? kMaxSignals : inletCount);
  for (int i = 1; i < inlets; ++i) {
    signalinlet_new(&x->pd, kNoNumber);
    x->scalars[i] = obj_findsignalscalar(&x->pd, i);
    if (x->scalars[i]) *x->scalars[i] = kNoNumber;
  }
  x->inlets = inlets;
}

// Pd takes a deleted object out of the signal chain itself.
void z_dsp_free(void*) {}

// Pd runs each object's routine on its own.
void dsp_add_group(PerformRoutine, GroupRoutine) {}

void* t_getbytes(size_t size) { return getbytes(size); }

void t_freebytes(void* block, size_t size) {
  if (block) freebytes(block, size);
}

}  // extern "C"
