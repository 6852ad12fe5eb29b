// SPDX-License-Identifier: MIT
// Waiting until the store holds a number of frames.
#include <algorithm>
#include <chrono>

#include "recorder/frame_recorder.h"

namespace velkor {

WaitOutcome FrameRecorder::waitFrames(std::uint32_t minimum, std::uint32_t timeoutMs, WaitSequel& sequel) {
  // Measured from the call, so that time spent waiting for the lock counts.
  const FrameWaiters::Deadline deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  Guard guard(lock);
  // Proxy code would wait on itself: an entry point runs with the lock held
  // (a wait could not release it), load or unload code with the loader's
  // locks. With forwarding, a read replaces the local frames with the
  // proxy's.
  if (shutDownDone) return WaitOutcome::kShutDown;
  if (inProxyCode()) return WaitOutcome::kInProxyCode;
  if (forwarding()) return WaitOutcome::kForwarding;
  settle(false);
  // A store of `capacity` frames takes no more; a forwarded read may have
  // left more in it.
  const std::size_t target = std::min<std::size_t>(minimum, capacity);
  if (waitReached(target)) return WaitOutcome::kReached;
  // Between a timed-out wait and this one, no waiter was there to be
  // released: a release that came then ends this wait as it would have
  // ended that one.
  if (sequel.follows && waiters.releases() != sequel.releasesSeen) return waiters.latestRelease();
  // With recording off it waits too: a consumer is often started before
  // recording is switched on.
  const FrameWaiters::Waiter self(waiters, target);
  WaitOutcome outcome = WaitOutcome::kTimedOut;
  for (;;) {
    const std::uint64_t seen = waiters.wakeups();
    settle(false, false);
    if (self.outcome() != WaitOutcome::kTimedOut) {
      outcome = self.outcome();
      break;
    }
    if (waitReached(target)) {
      outcome = WaitOutcome::kReached;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    // The producer whose position brings the store to the nearest waiter's
    // target wakes the waiters; a position taken already is looked at at
    // once.
    const std::size_t nearest = std::min(waiters.nearestTarget(), static_cast<std::size_t>(capacity));
    const std::uint64_t threshold = nearest > frames.size() ? nearest - frames.size() : 1;
    const std::uint64_t word = tickets.word();
    Slab& open = *tickets.slab(word);
    const std::uint64_t epoch = open.epoch.load(std::memory_order_relaxed);
    tickets.armWake(epoch, threshold);
    const std::uint64_t taken = tickets.word();
    if ((taken & TicketIntake::kOffBit) == 0 && ((taken ^ word) & TicketIntake::kSlabBit) == 0 &&
        TicketIntake::positionsTaken(taken, epoch) >= threshold)
      continue;
    waiters.sleep(lock, seen, deadline);
  }
  // The others look again, and one of them arms the wake-up for itself.
  tickets.disarmWake();
  waiters.wakeAll();
  sequel.releasesSeen = waiters.releases();
  return outcome;
}

}  // namespace velkor
