// SPDX-License-Identifier: MIT
#include "recorder/intake_slots.h"

namespace velkor {
namespace {

// The slot the thread claimed last: it is usually free again, and already
// in this thread's cache. Trivially destructible, so no thread's exit runs
// code of the library's.
thread_local std::size_t lastSlot = 0;

}  // namespace

IntakeSlots::Slot* IntakeSlots::claim() noexcept {
  const std::size_t first = lastSlot;
  for (std::size_t i = 0; i < kSlots; ++i) {
    const std::size_t index = (first + i) % kSlots;
    Slot& slot = slots_[index];
    State expected = State::kFree;
    if (slot.state.load(std::memory_order_relaxed) != State::kFree ||
        !slot.state.compare_exchange_strong(expected, State::kClaimed, std::memory_order_acquire,
                                            std::memory_order_relaxed))
      continue;
    lastSlot = index;
    std::size_t used = hints_.used.load(std::memory_order_relaxed);
    // Sequentially consistent, as publish() is: a look that must see this
    // slot ready sees it among the used ones.
    while (used <= index && !hints_.used.compare_exchange_weak(used, index + 1, std::memory_order_seq_cst,
                                                               std::memory_order_relaxed)) {
    }
    return &slot;
  }
  return nullptr;
}

// The hint and the slots' states are read and written in one total order
// (sequentially consistent) here and in the holder's look: either the
// holder's look after clearWaiting() sees this slot ready, or this load sees
// the hint cleared and sets it again.
void IntakeSlots::publish(Slot& slot) noexcept {
  slot.state.store(State::kReady, std::memory_order_seq_cst);
  if (!hints_.waiting.load(std::memory_order_seq_cst)) markWaiting();
}

void IntakeSlots::clearWaiting() noexcept { hints_.waiting.store(false, std::memory_order_seq_cst); }

}  // namespace velkor
