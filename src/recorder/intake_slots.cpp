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
    while (used <= index &&
           !hints_.used.compare_exchange_weak(used, index + 1, std::memory_order_relaxed, std::memory_order_relaxed)) {
    }
    return &slot;
  }
  return nullptr;
}

void IntakeSlots::publish(Slot& slot) noexcept {
  slot.state.store(State::kReady, std::memory_order_release);
  // Pairs with the fence of clearWaiting(): either the holder's look sees
  // this slot ready, or this load sees the hint cleared and sets it.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!waiting()) markWaiting();
}

void IntakeSlots::clearWaiting() noexcept {
  if (waiting()) hints_.waiting.store(false, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

}  // namespace velkor
