// SPDX-License-Identifier: MIT
#include "proxy/thread_presence.h"

namespace velkor {

namespace {

// Clears the flag as the thread ends: one atomic store, no lock, so that a
// thread's end (the main thread's at exit too) never waits for velkor.
struct PresenceMark {
  PresenceMark() = default;
  PresenceMark(const PresenceMark&) = delete;
  PresenceMark& operator=(const PresenceMark&) = delete;
  ~PresenceMark() {
    if (running) running->store(false, std::memory_order_release);
  }
  std::shared_ptr<std::atomic<bool>> running;
};

thread_local PresenceMark mark;

}  // namespace

ThreadPresence currentThreadPresence() {
  if (!mark.running) mark.running = std::make_shared<std::atomic<bool>>(true);
  return mark.running;
}

}  // namespace velkor
