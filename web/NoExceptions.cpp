// Debian's C++ runtime for wasm32 is built without exceptions, and the
// playing layer's sources throw only on a programming error (a stem or a
// control that names nothing, caught by the native tests). In the web
// modules such a throw stops the module with a trap, in place of a link
// failure.
#include <stddef.h>

extern "C" {

void* __cxa_allocate_exception(size_t) { __builtin_trap(); }

[[noreturn]] void __cxa_throw(void*, void*, void (*)(void*)) { __builtin_trap(); }

}  // extern "C"
