// Fields shared between the message handlers and the PerformRoutine.
//
// A host may call the handlers on one thread while another runs the signal
// chain. The shared fields are plain 32-bit (or 16-bit) members of the
// instance record; every access that can race goes through these relaxed
// atomic loads and stores, which compile to ordinary moves on the targets we
// build for and take no lock.
#pragma once

#include <atomic>
#include <type_traits>

template <class T>
inline T loadShared(const T& field) {
  static_assert(std::atomic_ref<T>::is_always_lock_free);
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <class T, class U>
inline void storeShared(T& field, U value) {
  static_assert(std::atomic_ref<T>::is_always_lock_free);
  std::atomic_ref<T>(field).store(static_cast<T>(value), std::memory_order_relaxed);
}

// Takes the field's value and leaves `value` in its place in one step, so a
// handler's store that arrives meanwhile is not lost.
template <class T, class U>
inline T exchangeShared(T& field, U value) {
  static_assert(std::atomic_ref<T>::is_always_lock_free);
  return std::atomic_ref<T>(field).exchange(static_cast<T>(value), std::memory_order_relaxed);
}
