// Symbol visibility of the host API libraries: exported by the library that
// defines a call, imported by everything else (plug-ins, the host program,
// the other library).
#pragma once

#if defined(_WIN32)
#define MAXHOST_EXPORT __declspec(dllexport)
#define MAXHOST_IMPORT __declspec(dllimport)
#else
#define MAXHOST_EXPORT __attribute__((visibility("default")))
#define MAXHOST_IMPORT __attribute__((visibility("default")))
#endif

#if defined(HOSTAPI_LINKED_IN)
// The host API compiled into the plug-in itself (the Pd externals carry
// their adapter): plain functions, and no main() leaves the file.
#define MAXAPI_FN
#define MAXAUDIO_FN
#elif defined(MAXAPI_BUILDING)
#define MAXAPI_FN MAXHOST_EXPORT
#else
#define MAXAPI_FN MAXHOST_IMPORT
#endif

#if !defined(HOSTAPI_LINKED_IN)
#if defined(MAXAUDIO_BUILDING)
#define MAXAUDIO_FN MAXHOST_EXPORT
#else
#define MAXAUDIO_FN MAXHOST_IMPORT
#endif
#endif

// The plug-in's own export, main().
#if defined(HOSTAPI_LINKED_IN)
#define PLUGIN_EXPORT
#else
#define PLUGIN_EXPORT MAXHOST_EXPORT
#endif
