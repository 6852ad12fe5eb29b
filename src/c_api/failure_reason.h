// SPDX-License-Identifier: MIT
// The reason for the calling thread's most recent failed C-face call: a
// flag, and the text in a fixed per-thread buffer.
#ifndef VELKOR_SRC_C_API_FAILURE_REASON_H_
#define VELKOR_SRC_C_API_FAILURE_REASON_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// Both the flag and the text use the default TLS model: the initial-exec
// model would apply to the library's whole TLS segment (the text included)
// and mark the library as needing static TLS, which comes out of the small
// surplus that the loader keeps for libraries loaded later, so that a later
// load of another such library, or a reload of this one, could fail.

namespace velkor {
namespace c_face {

// What the calling thread's reason holds: nothing, a text, or the text of a
// wait that timed out (which the thread's next wait may follow, see
// velkor_wait_frames). Trivially destructible, as the text's buffer is, so
// that no thread registers a destructor for it: a pending thread-local
// destructor would keep the library loaded after dlclose.
enum class ReasonState : std::uint8_t { kNone, kText, kWaitTimedOut };
inline thread_local ReasonState reasonState = ReasonState::kNone;

// How many threads hold a reason (a state other than kNone). A thread counts
// itself before it holds one and uncounts itself after, so a zero read here
// means the calling thread holds none: a successful call then leaves its
// thread-local state alone, whose access costs a call under the default TLS
// model. A thread that ends holding a reason leaves the count raised, which
// costs only that shortcut. On a cache line of its own, away from data that
// changes per frame.
struct alignas(64) ReasonHolders {
  std::atomic<std::uint32_t> count{0};
};
extern ReasonHolders reasonHolders;

// Empties the calling thread's reason held in its thread-local state.
void clearHeldReason() noexcept;

// Empties the calling thread's reason: a C-face call succeeds.
inline void clearReason() noexcept {
  if (reasonHolders.count.load(std::memory_order_relaxed) != 0) clearHeldReason();
}

// Sets the calling thread's reason. A text longer than the buffer is cut
// at a character boundary and ends in "...".
void setReason(const char* text, std::size_t length) noexcept;
void setReason(const char* text) noexcept;
inline void setReason(const std::string& text) noexcept { setReason(text.data(), text.size()); }

// Called from the catch (...) of a C-face call: sets the reason for the
// exception being handled ("out of memory", its what(), or "unknown
// exception from the proxy"). A thread's cancellation (glibc's forced
// unwind) is rethrown instead, since swallowing it ends the process.
void noteFailure();

// The reason of a wait that timed out when `releases` waits had been
// released; and whether the thread's last C call that can fail was such a
// wait, and how many releases had been counted then.
void noteWaitTimedOut(std::uint64_t releases) noexcept;
bool lastCallTimedOutWaiting(std::uint64_t& releases) noexcept;

// The calling thread's reason, "" when it has none.
const char* reason() noexcept;

// The size of a reason's buffer, its NUL included.
constexpr std::size_t kReasonCapacity = 1024;

// The calling thread's reason as it stands, put back by restore(): a C call
// that runs more code once its reason is set (the unload of a proxy after
// a failure, whose unload code may make C calls of its own) leaves its own.
class SavedReason {
 public:
  SavedReason() noexcept;
  void restore() const noexcept;

 private:
  ReasonState state_;
  std::uint64_t releases_;
  char text_[kReasonCapacity];
};

}  // namespace c_face
}  // namespace velkor

#endif  // VELKOR_SRC_C_API_FAILURE_REASON_H_
