// SPDX-License-Identifier: MIT
// Where producers that find the store's lock held leave their frames for the
// producer that holds it.
#ifndef VELKOR_SRC_RECORDER_INTAKE_SLOTS_H_
#define VELKOR_SRC_RECORDER_INTAKE_SLOTS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "recorder/frame_copy.h"

namespace velkor {

// A producer that finds the lock held claims a slot, leaves its prepared
// frame there and waits. The producer that holds the lock takes in, under
// its one hold, the frames it finds in the slots, one after the other, and
// marks each slot done; their producers return without taking the lock.
// Each slot fills a cache line of its own: a waiting producer writes only
// its slot, and the holder's misses on several slots overlap, where a list
// of requests would make them a chain.
//
// A slot is claimed for one store and freed by its producer before that
// store returns, so no frame outlives its call here and nothing waits for a
// thread's exit. The holder's store of a slot's outcome is its last access
// to the slot's frame.
class IntakeSlots {
 public:
  // At most 64: takeReady() keeps one bit a slot.
  static constexpr std::size_t kSlots = 64;

  enum class State : std::uint8_t {
    kFree,
    kClaimed,  // its producer is filling it
    kReady,    // its frame waits for the holder
    kTaken,    // taken in, or dropped, by the holder
    kFailed,   // the holder could not allocate for it; nothing changed
  };

  struct alignas(64) Slot {
    std::atomic<State> state{State::kFree};
    FrameCopy frame;
  };

  IntakeSlots() = default;
  IntakeSlots(const IntakeSlots&) = delete;
  IntakeSlots& operator=(const IntakeSlots&) = delete;

  // A free slot, claimed for the calling thread (the one it had last, when
  // that is free); null when every slot is in use.
  Slot* claim() noexcept;
  // Hands the frame left in `slot` to the holder, and says that one waits.
  void publish(Slot& slot) noexcept;
  static void release(Slot& slot) noexcept { slot.state.store(State::kFree, std::memory_order_release); }

  // Set by a producer while it holds the lock: the others then wait on their
  // slots instead of trying the lock's line.
  bool held() const noexcept { return hints_.held.load(std::memory_order_relaxed); }
  void setHeld(bool held) noexcept { hints_.held.store(held, std::memory_order_relaxed); }

  // Whether a frame may wait in a slot. A hint: a frame that the holder
  // misses is taken in by the next one, or by its own producer once the
  // lock is free.
  bool waiting() const noexcept { return hints_.waiting.load(std::memory_order_relaxed); }
  // When the holder's looks found no frame waiting: clears the hint before its last
  // look, so that a producer that publishes after that look sets it again.
  void clearWaiting() noexcept;
  void markWaiting() noexcept { hints_.waiting.store(true, std::memory_order_relaxed); }

  // Under the lock: passes each waiting frame to `takeIn` (which throws
  // std::bad_alloc, having changed nothing, when it cannot allocate) and
  // marks its slot. Returns how many it found.
  template <typename TakeIn>
  std::size_t takeReady(TakeIn&& takeIn) noexcept {
    // The states first, with no branch between the loads, so that their
    // misses overlap; then the frames, in slot order. Sequentially
    // consistent, with publish() and clearWaiting().
    const std::size_t used = hints_.used.load(std::memory_order_seq_cst);
    std::uint64_t ready = 0;
    for (std::size_t i = 0; i < used; ++i) {
      const bool waits = slots_[i].state.load(std::memory_order_seq_cst) == State::kReady;
      ready |= std::uint64_t{waits} << i;
    }
    std::size_t found = 0;
    for (std::size_t i = 0; ready != 0; ++i, ready >>= 1) {
      if ((ready & 1) == 0) continue;
      ++found;
      takeFrom(slots_[i], takeIn);
    }
    return found;
  }

  // Under the lock: takes in the frame of `slot` if it still waits.
  template <typename TakeIn>
  static void takeFrom(Slot& slot, TakeIn&& takeIn) noexcept {
    if (slot.state.load(std::memory_order_acquire) != State::kReady) return;
    State outcome = State::kTaken;
    try {
      takeIn(slot.frame);
    } catch (const std::bad_alloc&) {
      outcome = State::kFailed;
    }
    slot.state.store(outcome, std::memory_order_release);
  }

 private:
  // Three lines apart from the slots. The holder writes `held` twice a
  // hold, and a waiting producer reads it only once it has waited a while.
  // Every producer that publishes reads `waiting`, and sets it if it is
  // clear; the holder clears it only after a run of looks that found no
  // frame, so while producers contend it stays set and shared. `used` grows
  // a few times in a process's life, and the holder reads it every look.
  struct Hints {
    alignas(64) std::atomic<bool> held{false};
    alignas(64) std::atomic<bool> waiting{false};
    // Slots [0, used) have ever been claimed: the holder looks at no more.
    alignas(64) std::atomic<std::size_t> used{0};
  };

  Hints hints_;
  Slot slots_[kSlots];
};

}  // namespace velkor

#endif  // VELKOR_SRC_RECORDER_INTAKE_SLOTS_H_
