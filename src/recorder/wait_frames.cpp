// SPDX-License-Identifier: MIT
// Waiting until the store holds a number of frames.
#include <algorithm>
#include <chrono>

#include "recorder/frame_recorder.h"

namespace velkor {

bool FrameRecorder::waitFrames(std::uint32_t minimum, std::uint32_t timeoutMs) {
  // Measured from the call, so that time spent waiting for the lock counts.
  const FrameWaiters::Deadline deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  Guard guard(lock);
  // Proxy code would wait on itself: an entry point runs with the lock held
  // (a wait could not release it), load or unload code with the loader's
  // locks. With forwarding, a read replaces the local frames with the
  // proxy's.
  if (shutDownDone || inProxyCode() || forwarding()) return false;
  // A store of `capacity` frames takes no more; a forwarded read may have
  // left more in it.
  const std::size_t target = std::min<std::size_t>(minimum, capacity);
  if (overflowed || frames.size() >= target) return true;
  if (!storageEnabled) return false;
  return waiters.wait(lock, target, deadline);
}

}  // namespace velkor
