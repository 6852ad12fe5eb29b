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
  // Room for keeping the slabs that go out of use: those of a change set
  // before and not yet in force, which this one replaces, and those that
  // this change puts out of use.
  tickets.reserveKept();
  if (wanted == policy && newCapacity == capacity) {
    dropPendingRetention();
    return true;
  }
  if (retentionPending && wanted == pendingPolicy && newCapacity == pendingCapacity) return true;
  // Everything else that can fail first, so that a failure leaves a change
  // set before in place: the slabs and the room for the store.
  frames.reserve(newCapacity);
  meta.reserve(newCapacity);
  Slab* const first = tickets.acquireSlab(newCapacity, wanted);
  Slab* second = nullptr;
  try {
    second = tickets.acquireSlab(newCapacity, wanted);
  } catch (...) {
    tickets.keepSlab(first);
    throw;
  }
  dropPendingRetention();
  pendingSlabs[0] = first;
  pendingSlabs[1] = second;
  pendingCapacity = newCapacity;
  pendingPolicy = wanted;
  retentionPending = true;
  // An empty store takes it at once (this is its emptying).
  settle(false);
  if (frames.empty()) settle(true);
  return true;
}

void FrameRecorder::dropPendingRetention() noexcept {
  retentionPending = false;
  for (Slab*& pending : pendingSlabs) {
    tickets.keepSlab(pending);
    pending = nullptr;
  }
}

void FrameRecorder::getRetention(std::uint32_t& capacityInForce, int& policyInForce) {
  Guard guard(lock);
  capacityInForce = capacity;
  policyInForce = static_cast<int>(policy);
}

}  // namespace velkor
