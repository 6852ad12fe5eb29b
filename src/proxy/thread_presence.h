// SPDX-License-Identifier: MIT
// Whether a thread that velkor keeps a record of is still running: a flag
// that the thread's own end clears. Only a thread that asks for its flag
// (one that got a proxy's exception) registers the thread-local destructor
// that clears it; that registration keeps velkor mapped until the thread
// ends, as any thread-local destructor does.
#ifndef VELKOR_SRC_PROXY_THREAD_PRESENCE_H_
#define VELKOR_SRC_PROXY_THREAD_PRESENCE_H_

#include <atomic>
#include <memory>

namespace velkor {

using ThreadPresence = std::shared_ptr<const std::atomic<bool>>;

// The calling thread's flag, made on its first call (std::bad_alloc when
// that fails).
ThreadPresence currentThreadPresence();

// Whether the thread whose flag this is has ended; a null flag never does.
inline bool hasEnded(const ThreadPresence& presence) noexcept {
  return presence && !presence->load(std::memory_order_acquire);
}

}  // namespace velkor

#endif  // VELKOR_SRC_PROXY_THREAD_PRESENCE_H_
