// SPDX-License-Identifier: MIT
// The clients waiting in velkor_wait_frames() for the store to fill.
#ifndef VELKOR_SRC_RECORDER_FRAME_WAITERS_H_
#define VELKOR_SRC_RECORDER_FRAME_WAITERS_H_

#include <Poco/Mutex.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>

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

// Every member runs under the recorder's lock. A waiter sleeps on a
// condition variable of its own, with the lock released, until its outcome
// is decided: reached, when the store holds its target number of frames, or
// released, when what it waits for will not come (recording switched off,
// forwarding switched on, shutdown). Each waiter is woken once, by the call
// that decides it; a spurious wake-up finds it undecided and it sleeps on.
//
// The target counts the frames in the store, so a clear or a take, which
// empties the store, changes nothing here: the waiters go on waiting for
// frames stored after it.
class FrameWaiters {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  FrameWaiters() = default;
  FrameWaiters(const FrameWaiters&) = delete;
  FrameWaiters& operator=(const FrameWaiters&) = delete;

  // After a frame was appended, with `stored` frames in the store. While
  // nobody waits, or no waiter's target is reached, one comparison.
  void frameStored(std::size_t stored) noexcept {
    if (stored >= nearestTarget_) wakeReached(stored);
  }

  // Decides every waiter as released with `cause`, and counts the release,
  // whether anyone waits or not.
  void releaseAll(WaitOutcome cause) noexcept;

  // Releases counted so far, and the cause of the latest: a caller that
  // waits again after a timeout learns what it missed in between.
  std::uint64_t releases() const noexcept { return releases_; }
  WaitOutcome latestRelease() const noexcept { return latestRelease_; }

  // Sleeps until the store holds `target` frames (kReached), the waiter is
  // released (its cause) or `deadline` passes (kTimedOut). `lock` is the
  // recorder's lock, held exactly once by the caller; it is released while
  // asleep and held again on return.
  WaitOutcome wait(Poco::Mutex& lock, std::size_t target, Deadline deadline);

 private:
  struct Waiter;
  class Registration;

  void wakeReached(std::size_t stored) noexcept;
  void decide(Waiter& waiter, WaitOutcome outcome) noexcept;
  void unlink(const Waiter& waiter) noexcept;
  void updateNearestTarget() noexcept;

  static constexpr std::size_t kNoTarget = std::numeric_limits<std::size_t>::max();

  // The undecided waiters, in no order.
  Waiter* first_ = nullptr;
  // The smallest target among them; kNoTarget while there are none.
  std::size_t nearestTarget_ = kNoTarget;
  std::uint64_t releases_ = 0;
  WaitOutcome latestRelease_ = WaitOutcome::kTimedOut;
};

}  // namespace velkor

#endif  // VELKOR_SRC_RECORDER_FRAME_WAITERS_H_
