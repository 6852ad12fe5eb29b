// SPDX-License-Identifier: MIT
// Waiting for the store to fill, and waking the waiters.
#include "recorder/frame_waiters.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>

namespace velkor {

struct FrameWaiters::Waiter {
  explicit Waiter(std::size_t wanted) : target(wanted) {}

  bool decided() const noexcept { return outcome != WaitOutcome::kTimedOut; }

  const std::size_t target;
  // kTimedOut while undecided: what the wait returns if its time runs out.
  WaitOutcome outcome = WaitOutcome::kTimedOut;
  Waiter* next = nullptr;
  // Waits on the recorder's lock, which is not a std::mutex.
  std::condition_variable_any wake;
};

// Keeps a waiter in the list while it is undecided: however the wait ends
// (timeout, or an exception, with the lock held again), nothing is left
// pointing at it.
class FrameWaiters::Registration {
 public:
  Registration(FrameWaiters& waiters, Waiter& waiter) : waiters_(waiters), waiter_(waiter) {
    waiter.next = waiters.first_;
    waiters.first_ = &waiter;
    waiters.nearestTarget_ = std::min(waiters.nearestTarget_, waiter.target);
  }
  ~Registration() {
    if (waiter_.decided()) return;  // and unlinked then
    waiters_.unlink(waiter_);
    waiters_.updateNearestTarget();
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  FrameWaiters& waiters_;
  Waiter& waiter_;
};

WaitOutcome FrameWaiters::wait(Poco::Mutex& lock, std::size_t target, Deadline deadline) {
  Waiter self(target);
  Registration registration(*this, self);
  // A wake-up that finds the waiter undecided (spurious, or a timed wait
  // that ended early by the clock it sleeps on) sleeps on until the
  // deadline, which is on the monotonic clock.
  while (!self.decided() && std::chrono::steady_clock::now() < deadline) {
    self.wake.wait_until(lock, deadline);
  }
  return self.outcome;
}

void FrameWaiters::decide(Waiter& waiter, WaitOutcome outcome) noexcept {
  waiter.outcome = outcome;
  // The waiter cannot run before the lock is released, so it is still there.
  waiter.wake.notify_one();
}

void FrameWaiters::wakeReached(std::size_t stored) noexcept {
  Waiter** link = &first_;
  while (*link != nullptr) {
    Waiter& waiter = **link;
    if (waiter.target <= stored) {
      *link = waiter.next;
      decide(waiter, WaitOutcome::kReached);
    } else {
      link = &waiter.next;
    }
  }
  updateNearestTarget();
}

void FrameWaiters::releaseAll(WaitOutcome cause) noexcept {
  ++releases_;
  latestRelease_ = cause;
  while (first_ != nullptr) {
    Waiter& waiter = *first_;
    first_ = waiter.next;
    decide(waiter, cause);
  }
  nearestTarget_ = kNoTarget;
}

void FrameWaiters::unlink(const Waiter& waiter) noexcept {
  for (Waiter** link = &first_; *link != nullptr; link = &(*link)->next) {
    if (*link == &waiter) {
      *link = waiter.next;
      return;
    }
  }
}

void FrameWaiters::updateNearestTarget() noexcept {
  nearestTarget_ = kNoTarget;
  for (const Waiter* waiter = first_; waiter != nullptr; waiter = waiter->next) {
    nearestTarget_ = std::min(nearestTarget_, waiter->target);
  }
}

}  // namespace velkor
