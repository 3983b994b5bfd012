// The counting allocator (see AllocationCounter.h).
#include "AllocationCounter.h"

#include <errno.h>
#include <stddef.h>

#include <atomic>

namespace alloccount {
namespace {

std::atomic<uint64_t> allocations{0};
// In the executable's own thread-local block: reading it allocates nothing.
thread_local bool counting = false;

}  // namespace

uint64_t counted() { return allocations.load(); }

Scope::Scope() : outer_(counting) { counting = true; }
Scope::~Scope() { counting = outer_; }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
bool available() { return false; }
#else
bool available() { return true; }

namespace {
inline void note() {
  if (counting) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

}  // namespace alloccount

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
  alloccount::note();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  alloccount::note();
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  alloccount::note();
  return __libc_realloc(block, size);
}
void free(void* block) { __libc_free(block); }
void* memalign(size_t alignment, size_t size) {
  alloccount::note();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  alloccount::note();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  alloccount::note();
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}
}  // extern "C"

namespace alloccount {
#endif

}  // namespace alloccount
