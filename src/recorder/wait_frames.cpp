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
  // A store of `capacity` frames takes no more; a forwarded read may have
  // left more in it.
  const std::size_t target = std::min<std::size_t>(minimum, capacity);
  if (overflowed || frames.size() >= target) return WaitOutcome::kReached;
  // Between a timed-out wait and this one, no waiter was there to be
  // released: a release that came then ends this wait as it would have
  // ended that one.
  if (sequel.follows && waiters.releases() != sequel.releasesSeen) return waiters.latestRelease();
  // With recording off it waits too: a consumer is often started before
  // recording is switched on.
  const WaitOutcome outcome = waiters.wait(lock, target, deadline);
  sequel.releasesSeen = waiters.releases();
  return outcome;
}

}  // namespace velkor
