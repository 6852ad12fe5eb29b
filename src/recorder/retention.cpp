// SPDX-License-Identifier: MIT
// The window the store keeps: its capacity and policy.
#include <memory>

#include "recorder/client_call.h"
#include "recorder/frame_recorder.h"

namespace velkor {

bool FrameRecorder::setRetention(std::uint32_t newCapacity, int newPolicy, const char** reason) {
  if (newCapacity < 1 || newCapacity > kLargestCapacity) {
    *reason = "capacity outside 1 to 1048576";
    return false;
  }
  if (newPolicy != static_cast<int>(Retention::kKeepFirst) &&
      newPolicy != static_cast<int>(Retention::kKeepLatest)) {
    *reason = "unknown retention policy (VELKOR_KEEP_FIRST or VELKOR_KEEP_LATEST)";
    return false;
  }
  const auto wanted = static_cast<Retention>(newPolicy);
  Guard guard(lock);
  if (shutDownDone) return true;
  if (wanted == policy && newCapacity == capacity) {
    // Back to what is in force: nothing waits for the next emptying.
    retentionPending = false;
    pendingSlabs[0].reset();
    pendingSlabs[1].reset();
    return true;
  }
  // Everything that can fail first: the slabs, and the room for the store
  // and the spare buffers' record of retired slabs.
  auto first = std::make_unique<Slab>(newCapacity, wanted);
  auto second = std::make_unique<Slab>(newCapacity, wanted);
  frames.reserve(newCapacity);
  meta.reserve(newCapacity);
  tickets.reserveRetired();
  pendingSlabs[0] = std::move(first);
  pendingSlabs[1] = std::move(second);
  pendingCapacity = newCapacity;
  pendingPolicy = wanted;
  retentionPending = true;
  // An empty store takes it at once (this is its emptying).
  settle(false);
  if (frames.empty()) settle(true);
  return true;
}

void FrameRecorder::getRetention(std::uint32_t& capacityInForce, int& policyInForce) {
  Guard guard(lock);
  capacityInForce = capacity;
  policyInForce = static_cast<int>(policy);
}

}  // namespace velkor
