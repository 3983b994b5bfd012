// The host calls a plug-in makes through the MaxAudio library: signal
// objects, the signal chain, the sample rate and memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "MaxAPI.h"

extern "C" {

// One per signal inlet and outlet, handed to "dsp" as an array of pointers,
// inlets then outlets, left to right.
struct SignalRecord {
  int32_t vectorSize;  // samples per vector
  float* samples;      // the sample vector
  float sampleRate;    // Hz
};

// A routine in the signal chain: `words[1..k]` are the arguments given to
// dsp_add(); it returns words + k + 1.
typedef intptr_t* (*PerformRoutine)(intptr_t* words);

// The group form of a PerformRoutine: one call computing the vectors of
// `count` instances of one class, `chains[i]` being the words the routine
// would be given for instance i (as `words` above). It leaves every
// instance's outlets and state as the routine called on each in turn
// leaves them. The host calls it only for instances none of which reads
// what another writes.
typedef void (*GroupRoutine)(intptr_t* const* chains, int32_t count);

// Makes the class being set up a signal class; last call of main().
MAXAUDIO_FN int z_add_signalmethod(void);
// Gives the instance n signal inlets; once, before any outlet.
MAXAUDIO_FN void z_dsp_setup(void* instance, int16_t inletCount);
// Takes the instance out of the signal chain; first step of a free routine.
MAXAUDIO_FN void z_dsp_free(void* instance);
// Adds `routine` to the signal chain with k pointer-sized argument words.
MAXAUDIO_FN void dsp_add(PerformRoutine routine, int32_t k, ...);
// Offers `group` as the group form of `routine`, which the instance being
// joined to the chain adds with dsp_add (at "dsp", after that call). A host
// that runs its instances one at a time ignores it.
MAXAUDIO_FN void dsp_add_group(PerformRoutine routine, GroupRoutine group);
// Current sample rate, Hz.
MAXAUDIO_FN float sys_getsr(void);

// Host allocator: a block of `size` bytes or null. Every block goes back
// through t_freebytes() with the size it was allocated with.
MAXAUDIO_FN void* t_getbytes(size_t size);
MAXAUDIO_FN void t_freebytes(void* block, size_t size);

}  // extern "C"
