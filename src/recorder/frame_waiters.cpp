// SPDX-License-Identifier: MIT
// Waiting for the store to fill, and waking the waiters.
#include "recorder/frame_waiters.h"

#include <algorithm>
#include <new>

namespace velkor {

FrameWaiters::Waiter::Waiter(FrameWaiters& waiters, std::size_t target) : waiters_(waiters), target_(target) {
  next_ = waiters.first_;
  waiters.first_ = this;
  waiters.nearestTarget_ = std::min(waiters.nearestTarget_, target);
}

// However the wait ends (reached, timeout, or an exception, with the lock
// held again), nothing is left pointing at it.
FrameWaiters::Waiter::~Waiter() {
  for (Waiter** link = &waiters_.first_; *link != nullptr; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      break;
    }
  }
  waiters_.updateNearestTarget();
}

void FrameWaiters::releaseAll(WaitOutcome cause) noexcept {
  ++releases_;
  latestRelease_ = cause;
  while (first_ != nullptr) {
    Waiter& waiter = *first_;
    first_ = waiter.next_;
    waiter.outcome_ = cause;
  }
  nearestTarget_ = kNoTarget;
  wakeAll();
}

void FrameWaiters::decideReached(std::size_t stored, bool all) noexcept {
  if (!all && stored < nearestTarget_) return;
  for (Waiter** link = &first_; *link != nullptr;) {
    Waiter& waiter = **link;
    if (all || waiter.target_ <= stored) {
      waiter.outcome_ = WaitOutcome::kReached;
      *link = waiter.next_;
    } else {
      link = &waiter.next_;
    }
  }
  updateNearestTarget();
  wakeAll();
}

void FrameWaiters::updateNearestTarget() noexcept {
  nearestTarget_ = kNoTarget;
  for (const Waiter* waiter = first_; waiter != nullptr; waiter = waiter->next_) {
    nearestTarget_ = std::min(nearestTarget_, waiter->target_);
  }
}

void FrameWaiters::sleep(Poco::Mutex& lock, std::uint64_t seen, Deadline deadline) {
  // The recorder's lock is taken again only after the waiters' mutex is
  // released: a client call that wakes the waiters holds the first and
  // takes the second. Also when the wait unwinds (a thread's cancellation).
  std::unique_lock<std::mutex> held(wakeMutex_);
  lock.unlock();
  try {
    wake_.wait_until(held, deadline,
                     [this, seen] { return wakeups_.load(std::memory_order_seq_cst) != seen; });
  } catch (...) {
    if (held.owns_lock()) held.unlock();
    lock.lock();
    throw;
  }
  held.unlock();
  lock.lock();
}

void FrameWaiters::wakeAll() noexcept {
  wakeups_.fetch_add(1, std::memory_order_seq_cst);
  // Taken and released, so that a waiter between its look and its sleep
  // cannot miss the notification.
  { const std::lock_guard<std::mutex> guard(wakeMutex_); }
  wake_.notify_all();
}

void FrameWaiters::resetAfterFork() noexcept {
  // The waiters were threads that do not exist here.
  first_ = nullptr;
  nearestTarget_ = kNoTarget;
  new (&wakeMutex_) std::mutex;
  new (&wake_) std::condition_variable;
}

}  // namespace velkor
