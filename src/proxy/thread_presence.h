// SPDX-License-Identifier: MIT
// Whether a thread that velkor keeps a record of is still running. On
// Windows the system says so through a handle to the thread; elsewhere a
// flag that the thread's own end clears. Only a thread that asks for its
// presence (one that got a proxy's exception) registers the thread-local
// destructor that clears the flag; that registration keeps velkor mapped
// until the thread ends, as any thread-local destructor does.
#ifndef VELKOR_SRC_PROXY_THREAD_PRESENCE_H_
#define VELKOR_SRC_PROXY_THREAD_PRESENCE_H_

#include <memory>

namespace velkor {

struct ThreadMark;
using ThreadPresence = std::shared_ptr<const ThreadMark>;

// The calling thread's presence (std::bad_alloc when it cannot be made).
ThreadPresence currentThreadPresence();

// Whether the thread whose presence this is has ended; a null one never has.
bool hasEnded(const ThreadPresence& presence) noexcept;

}  // namespace velkor

#endif  // VELKOR_SRC_PROXY_THREAD_PRESENCE_H_
