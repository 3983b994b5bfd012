// ScaleMailbox: a built Scale handed from one thread that makes tunings
// (a plug-in's state, on the host's main thread) to the audio thread,
// without a lock on either side.
//
// Three tables: the writer fills its own and swaps it with the middle one,
// marked fresh; the reader, when the middle one is fresh, swaps its own
// with it and reads the table it got. Each side touches only the table it
// holds, so the reader never sees a table half written, and a post the
// reader has not taken yet is replaced by the next (only the latest
// counts). One writer and one reader at a time; take() copies nothing and
// finishes in bounded time.
#pragma once

#include <atomic>

#include "play/Scale.h"

namespace play {

class ScaleMailbox {
 public:
  // The writer's side.
  void post(const Scale& scale) {
    tables_[back_] = scale;
    back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & kIndex;
  }

  // The reader's side: the latest table posted since the last take, or null.
  const Scale* take() {
    if ((middle_.load(std::memory_order_relaxed) & kFresh) == 0) return nullptr;
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndex;
    return &tables_[front_];
  }

 private:
  static constexpr unsigned kIndex = 3, kFresh = 4;
  static_assert(std::atomic<unsigned>::is_always_lock_free);

  Scale tables_[3];
  std::atomic<unsigned> middle_{1};
  unsigned back_ = 0;   // the writer's
  unsigned front_ = 2;  // the reader's
};

}  // namespace play
