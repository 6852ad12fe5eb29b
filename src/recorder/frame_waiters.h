// SPDX-License-Identifier: MIT
// The clients waiting in velkor_wait_frames() for the store to fill.
#ifndef VELKOR_SRC_RECORDER_FRAME_WAITERS_H_
#define VELKOR_SRC_RECORDER_FRAME_WAITERS_H_

#include <Poco/Mutex.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>

namespace velkor {

// How a wait ended: the minimum was reached, the time ran out, or the wait
// was ended (at once or while it waited) for one of the reasons after those.
enum class WaitOutcome : std::uint8_t {
  kReached,
  kTimedOut,
  kSwitchedOff,  // recording switched off
  kForwarding,   // forwarding to a ready proxy is on
  kShutDown,     // the library has shut down
  kInProxyCode,  // called from a proxy entry point, or load or unload code
};

// Every member but wakeAll() runs under the recorder's lock. A waiter
// sleeps on a condition variable of the waiters' own, with the recorder's
// lock released, until something may have changed: a producer's frame
// reached the nearest waiter's minimum (the ticket intake calls wakeAll()
// then, which takes no recorder lock), or a client call decided it as
// released, when what it waits for will not come (recording switched off,
// forwarding switched on, shutdown). The waiter itself looks at the store
// again each time it wakes; a spurious wake-up finds it undecided and it
// sleeps on.
//
// The target counts the frames in the store. Whatever collects frames into
// the store (a waiter's own look, or any client call's) decides the waiters
// whose target they reach, before anything empties it; a clear or a take
// that empties the store then changes nothing here: the other waiters go
// on waiting for frames stored after it.
class FrameWaiters {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  FrameWaiters() = default;
  FrameWaiters(const FrameWaiters&) = delete;
  FrameWaiters& operator=(const FrameWaiters&) = delete;

  // Decides every waiter as released with `cause`, and counts the release,
  // whether anyone waits or not.
  void releaseAll(WaitOutcome cause) noexcept;

  // Decides as reached every waiter whose target is `stored` or fewer
  // (every waiter when `all`), and wakes them. Not a release: it is what
  // they waited for. Whoever collects frames calls it, so that a waiter
  // asleep while another thread's look collected its frames is not left
  // waiting for a wake-up that no producer will send.
  void decideReached(std::size_t stored, bool all) noexcept;

  // Releases counted so far, and the cause of the latest: a caller that
  // waits again after a timeout learns what it missed in between.
  std::uint64_t releases() const noexcept { return releases_; }
  WaitOutcome latestRelease() const noexcept { return latestRelease_; }

  // One waiter, registered for its life.
  class Waiter {
   public:
    Waiter(FrameWaiters& waiters, std::size_t target);
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    // kTimedOut while undecided.
    WaitOutcome outcome() const noexcept { return outcome_; }

   private:
    friend class FrameWaiters;
    FrameWaiters& waiters_;
    const std::size_t target_;
    WaitOutcome outcome_ = WaitOutcome::kTimedOut;
    Waiter* next_ = nullptr;
  };

  // The smallest target of the waiters, kNoTarget while there are none.
  std::size_t nearestTarget() const noexcept { return nearestTarget_; }
  // The count of wake-ups so far, read before the store is looked at.
  std::uint64_t wakeups() const noexcept { return wakeups_.load(std::memory_order_seq_cst); }
  // Sleeps, with `lock` (the recorder's, held once by the caller) released,
  // until a wake-up after `seen` or `deadline`; holds `lock` again on return.
  void sleep(Poco::Mutex& lock, std::uint64_t seen, Deadline deadline);
  // Wakes every waiter. Any thread, no recorder lock.
  void wakeAll() noexcept;
  // In a child after fork(): the mutex may have been held by a thread that
  // does not exist there.
  void resetAfterFork() noexcept;

  static constexpr std::size_t kNoTarget = std::numeric_limits<std::size_t>::max();

 private:
  void updateNearestTarget() noexcept;

  // The undecided waiters, in no order.
  Waiter* first_ = nullptr;
  std::size_t nearestTarget_ = kNoTarget;
  std::uint64_t releases_ = 0;
  WaitOutcome latestRelease_ = WaitOutcome::kTimedOut;
  alignas(64) std::atomic<std::uint64_t> wakeups_{0};
  std::mutex wakeMutex_;
  std::condition_variable wake_;
};

}  // namespace velkor

#endif  // VELKOR_SRC_RECORDER_FRAME_WAITERS_H_
