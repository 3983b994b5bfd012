// The shape every instrument object shares: class registration, creation,
// number inputs stored by inlet, joining the signal chain, per-vector
// control sampling, and release. An object supplies only its particulars.
//
// An object type `O` is a standard-layout record whose first member is
// `SignalObjectHeader header`, with
//   static constexpr int kInlets, kOutlets;
//   int16_t connected[kInlets];            // signal flags, refreshed at "dsp"
//   float sampleRate, inverseSampleRate;   // set at creation and every "dsp"
//   void construct();                      // defaults, model, greeting
//   void storeNumber(int inlet, double v); // 0 <= inlet < kInlets
//   float storedControl(int inlet) const;  // the control value when unconnected
//   void perform(const float* v, float* const* outlets, int n);
// and optionally
//   void dspRecompute();                   // after a new rate at "dsp"
//   void release();                        // own free routine: detach, then release()
//   void bang();
//   static constexpr bool kIntHandler = true;
//   void assist(int32_t kind, int32_t number, char* text);
//   static constexpr const char* kListMessage = "...";
//   void listMessage(int16_t count, const Atom* atoms);
//   static void performTogether(O* const* objects, const float (*v)[kInlets],
//                               float* const (*outlets)[kOutlets], int count, int n);
//                                          // count <= kTogether instances' vectors of n
//                                          // at once, as perform on each in turn
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>
#include <utility>

#include "DenormalGuard.h"
#include "MaxAPI.h"
#include "MaxAudio.h"
#include "SharedValue.h"

template <class O>
struct SignalObjectFrame {
  static constexpr int kInlets = O::kInlets;
  static constexpr int kOutlets = O::kOutlets;
  // Argument words of the PerformRoutine: instance, inlet and outlet vectors,
  // vector size.
  static constexpr int kWords = kInlets + kOutlets + 2;

  // The most instances an object's performTogether is given at once.
  static constexpr int kTogether = 16;

  static inline HostClass* objectClass = nullptr;

  // The plug-in's main(): registers the class, in the host's required order.
  static int registerClass() {
    static_assert(std::is_standard_layout_v<O> && std::is_trivially_copyable_v<O>);
    static_assert(offsetof(O, header) == 0, "the host header comes first");
    static_assert(sizeof(O) <= 32767, "instance size is a 16-bit count");

    HostMethod freeRoutine;
    if constexpr (requires(O & o) { o.release(); }) {
      freeRoutine = reinterpret_cast<HostMethod>(&freeInstance);
    } else {
      freeRoutine = reinterpret_cast<HostMethod>(&z_dsp_free);
    }
    setup(&objectClass, reinterpret_cast<HostMethod>(&newInstance), freeRoutine, static_cast<int16_t>(sizeof(O)),
          nullptr, kArgOptionalFloat, kArgEnd);
    addmess(reinterpret_cast<HostMethod>(&dspMethod), "dsp", kArgHostOnly, kArgEnd);
    addmess(reinterpret_cast<HostMethod>(&assistMethod), "assist", kArgHostOnly, kArgEnd);
    if constexpr (requires { O::kListMessage; }) {
      addmess(reinterpret_cast<HostMethod>(&listMethod), O::kListMessage, kArgList, kArgEnd);
    }
    addfloat(reinterpret_cast<HostMethod>(&floatHandler));
    if constexpr (requires { O::kIntHandler; }) {
      addint(reinterpret_cast<HostMethod>(&intHandler));
    }
    if constexpr (requires(O & o) { o.bang(); }) {
      addbang(reinterpret_cast<HostMethod>(&bangHandler));
    }
    return z_add_signalmethod();
  }

  // New routine. The optional creation argument is accepted by the class and
  // has no effect. A host that cannot supply an instance gets null back.
  static void* newInstance() {
    auto* x = static_cast<O*>(newobject(objectClass));
    if (x == nullptr) return nullptr;
    memset(reinterpret_cast<char*>(x) + sizeof(SignalObjectHeader), 0, sizeof(O) - sizeof(SignalObjectHeader));
    z_dsp_setup(x, static_cast<int16_t>(kInlets));
    for (int j = 0; j < kOutlets; ++j) outlet_new(x, "signal");
    setRate(*x, sys_getsr());
    x->construct();
    return x;
  }

  static void freeInstance(void* instance) {
    z_dsp_free(instance);
    static_cast<O*>(instance)->release();
  }

  // Stores a number for the inlet it arrived at; other inlet numbers change
  // nothing.
  static void floatHandler(void* instance, double value) {
    auto* x = static_cast<O*>(instance);
    const int32_t inlet = x->header.inletNumber;
    if (inlet >= 0 && inlet < kInlets) x->storeNumber(inlet, value);
  }

  static void intHandler(void* instance, int32_t value) { floatHandler(instance, static_cast<double>(value)); }

  static void bangHandler(void* instance) { static_cast<O*>(instance)->bang(); }

  static void listMethod(void* instance, const char*, int16_t count, Atom* atoms) {
    if (count <= 0 || atoms == nullptr) return;
    static_cast<O*>(instance)->listMessage(count, atoms);
  }

  static void assistMethod(void* instance, void*, int32_t kind, int32_t number, char* text) {
    if constexpr (requires(O & o) { o.assist(kind, number, text); }) {
      if (text != nullptr) static_cast<O*>(instance)->assist(kind, number, text);
    } else {
      (void)instance, (void)kind, (void)number, (void)text;
    }
  }

  static void dspMethod(void* instance, SignalRecord** records, int16_t* counts) {
    auto* x = static_cast<O*>(instance);
    for (int i = 0; i < kInlets; ++i) storeShared(x->connected[i], counts[i]);
    setRate(*x, records[0]->sampleRate);
    if constexpr (requires(O & o) { o.dspRecompute(); }) x->dspRecompute();
    addToChain(x, records, std::make_index_sequence<kInlets + kOutlets>{});
  }

  static intptr_t* perform(intptr_t* words) {
    DenormalGuard guard;
    auto* x = reinterpret_cast<O*>(words[1]);
    const float* inlets[kInlets];
    float* outlets[kOutlets];
    for (int i = 0; i < kInlets; ++i) inlets[i] = reinterpret_cast<const float*>(words[2 + i]);
    for (int j = 0; j < kOutlets; ++j) outlets[j] = reinterpret_cast<float*>(words[2 + kInlets + j]);
    // A negative count from a confused host computes nothing, like 0.
    int n = static_cast<int>(words[kWords]);
    if (n < 0) n = 0;

    // One control value per inlet per vector, all taken before any outlet
    // sample is written (outlets may share memory with inlets). An empty
    // vector has no first sample, so the stored number stands in.
    float v[kInlets];
    readControls(*x, inlets, n, v, std::make_index_sequence<kInlets>{});
    x->perform(v, outlets, n);
    return words + kWords + 1;
  }

  // perform's group form (GroupRoutine), for an object with performTogether:
  // each instance's controls read from its own words as perform reads them,
  // then up to kTogether instances' vectors in one call. Instances given
  // vectors of different sizes run one at a time.
  static void performGroup(intptr_t* const* chains, int32_t count) {
    DenormalGuard guard;
    for (int first = 0; first < count; first += kTogether) {
      const int size = count - first < kTogether ? count - first : kTogether;
      intptr_t* const* words = chains + first;
      O* objects[kTogether];
      float v[kTogether][kInlets];
      float* outlets[kTogether][kOutlets];
      const int n = static_cast<int>(words[0][kWords]);
      bool same = n > 0;
      for (int q = 0; q < size && same; ++q) same = static_cast<int>(words[q][kWords]) == n;
      if (!same) {
        for (int q = 0; q < size; ++q) perform(words[q]);
        continue;
      }
      for (int q = 0; q < size; ++q) {
        objects[q] = reinterpret_cast<O*>(words[q][1]);
        const float* inlets[kInlets];
        for (int i = 0; i < kInlets; ++i) inlets[i] = reinterpret_cast<const float*>(words[q][2 + i]);
        for (int j = 0; j < kOutlets; ++j) outlets[q][j] = reinterpret_cast<float*>(words[q][2 + kInlets + j]);
        readControls(*objects[q], inlets, n, v[q], std::make_index_sequence<kInlets>{});
      }
      O::performTogether(objects, v, outlets, size, n);
    }
  }

 private:
  // Unrolled over the inlets, so that each stored control is read by its
  // own constant inlet number (a vector of one sample pays this per call).
  template <size_t... I>
  static void readControls(O& x, const float* const* inlets, int n, float* v, std::index_sequence<I...>) {
    ((v[I] = (loadShared(x.connected[I]) != 0 && n > 0) ? inlets[I][0] : x.storedControl(static_cast<int>(I))), ...);
  }

  static void setRate(O& x, float rate) {
    x.sampleRate = rate;
    x.inverseSampleRate = static_cast<float>(1.0 / static_cast<double>(rate));
  }

  template <size_t... S>
  static void addToChain(O* x, SignalRecord** records, std::index_sequence<S...>) {
    dsp_add(&perform, kWords, reinterpret_cast<intptr_t>(x), reinterpret_cast<intptr_t>(records[S]->samples)...,
            static_cast<intptr_t>(records[0]->vectorSize));
    if constexpr (requires { &O::performTogether; }) dsp_add_group(&perform, &performGroup);
  }
};

// Exact change test on 32-bit floats: a value that is not a number is never
// a change.
inline bool changed(float value, float lastApplied) { return value == value && value != lastApplied; }
