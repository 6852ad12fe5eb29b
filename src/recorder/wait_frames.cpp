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
  // Inside proxy code this thread holds the lock more than once and could
  // not release it while asleep; with forwarding, a read replaces the local
  // frames with the proxy's.
  if (shutDownDone || inProxyCode() || forwarding()) return false;
  // A store of `capacity` frames takes no more; a forwarded read may have
  // left more in it.
  const std::size_t target = std::min<std::size_t>(minimum, capacity);
  if (overflowed || frames.size() >= target) return true;
  if (!storageEnabled) return false;
  return waiters.wait(lock, target, deadline);
}

}  // namespace velkor
