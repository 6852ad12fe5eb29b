// SPDX-License-Identifier: MIT
#include "proxy/thread_presence.h"

#if defined(_WIN32)
#include <windows.h>

#include <new>
#else
#include <atomic>
#endif

namespace velkor {

#if defined(_WIN32)
// A handle to the thread, which is signalled once the thread has ended.
// (MinGW-w64's thread-local destructors do not run in every host, 64-bit
// Wine among them, so no flag is left to one.)
struct ThreadMark {
  HANDLE thread = nullptr;
  ThreadMark() = default;
  ThreadMark(const ThreadMark&) = delete;
  ThreadMark& operator=(const ThreadMark&) = delete;
  ~ThreadMark() {
    if (thread != nullptr) CloseHandle(thread);
  }
};

ThreadPresence currentThreadPresence() {
  auto mark = std::make_shared<ThreadMark>();
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mark->thread,
                       SYNCHRONIZE, FALSE, 0)) {
    throw std::bad_alloc();
  }
  return mark;
}

bool hasEnded(const ThreadPresence& presence) noexcept {
  return presence && WaitForSingleObject(presence->thread, 0) == WAIT_OBJECT_0;
}
#else
struct ThreadMark {
  std::atomic<bool> running{true};
};

namespace {

// Clears the flag as the thread ends: one atomic store, no lock, so that a
// thread's end (the main thread's at exit too) never waits for velkor.
struct PresenceMark {
  PresenceMark() = default;
  PresenceMark(const PresenceMark&) = delete;
  PresenceMark& operator=(const PresenceMark&) = delete;
  ~PresenceMark() {
    if (mark) mark->running.store(false, std::memory_order_release);
  }
  std::shared_ptr<ThreadMark> mark;
};
thread_local PresenceMark presenceMark;

}  // namespace

ThreadPresence currentThreadPresence() {
  if (!presenceMark.mark) presenceMark.mark = std::make_shared<ThreadMark>();
  return presenceMark.mark;
}

bool hasEnded(const ThreadPresence& presence) noexcept {
  return presence && !presence->running.load(std::memory_order_acquire);
}
#endif

}  // namespace velkor
