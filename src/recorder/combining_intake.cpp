// SPDX-License-Identifier: MIT
// A store that finds the lock held: its frame waits in a slot for the holder,
// which takes it in under its own hold.
#include <chrono>
#include <cstdint>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "recorder/frame_recorder.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELKOR_CPU_PAUSE() _mm_pause()
#else
#define VELKOR_CPU_PAUSE() std::this_thread::yield()
#endif

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;
using State = IntakeSlots::State;

// How long a producer waits for the holder on its slot before it sleeps on
// the lock: some tens of holds, far below a time slice.
constexpr std::chrono::microseconds kSpinBudget{20};
// How long it leaves the lock to the producer that held it last before it
// tries the lock itself. That producer's thread usually stores again within
// a few hundred ns, with the store's lines still in its cache, and takes the
// waiting frames in with its own; a waiter that took the lock in between
// would pull them all over to its own core. Several looks of a holder, and
// short against the budget.
constexpr std::chrono::microseconds kLockDeferral{3};
// Spins between readings of the clock (a spin is some 10 to 30 ns).
constexpr unsigned kSpinsPerClockRead = 16;
// Rounds of looks over the slots per hold at most: frames keep coming while
// the holder takes them in, and a look costs about one line transfer, but
// the holder's own store returns only after its last look.
constexpr int kRoundsPerHold = 16;
// Looks in a row that find no frame waiting before the hint is cleared.
constexpr std::uint32_t kEmptyLooksBeforeClear = 64;

}  // namespace

void FrameRecorder::takeInWaitingFrames() noexcept {
  // Inside a proxy entry point (or load code) the store is part of that call:
  // no other producer's frame is taken in there.
  if (inProxyCode()) return;
  const auto takeInFrame = [this](FrameCopy& frame) { takeIn(frame); };
  for (int round = 0; round < kRoundsPerHold; ++round) {
    if (slots.takeReady(takeInFrame) != 0) {
      emptyLooks = 0;
      continue;
    }
    // None waits. While producers contend the hint stays: clearing it costs
    // a fence and a line transfer to every producer that publishes, where a
    // look at slots that did not change stays in the holder's cache. Only
    // after a run of looks that found nothing does it go, unless a frame
    // came just now.
    if (++emptyLooks < kEmptyLooksBeforeClear) return;
    emptyLooks = 0;
    slots.clearWaiting();
    if (slots.takeReady(takeInFrame) == 0) return;
    slots.markWaiting();
  }
}

void FrameRecorder::takeInOwnThenWaiting(IntakeSlots::Slot& own) noexcept {
  const StoreHold hold(*this);
  IntakeSlots::takeFrom(own, [this](FrameCopy& frame) { takeIn(frame); });
  takeInWaitingFrames();
}

void FrameRecorder::acceptContended(FrameCopy& frame) {
  IntakeSlots::Slot* const slot = inProxyCode() ? nullptr : slots.claim();
  if (slot == nullptr) {
    // Inside a proxy entry point this thread holds the lock already, and
    // takes its frame in at once; otherwise every slot is in use, and the
    // store waits on the lock as an uncombined one would.
    lock.lock();
    const StoreHold hold(*this);
    takeIn(frame);
    takeInWaitingFrames();
    return;
  }
  slot->frame = std::move(frame);
  slots.publish(*slot);

  // Waits on its own line until the holder has taken the frame in, or, once
  // the deferral is over, the lock is free (then it takes the frame in
  // itself, and those waiting with it), or the budget is spent (then it
  // sleeps on the lock).
  const Clock::time_point start = Clock::now();
  bool mayTryLock = false;
  for (unsigned spins = 1;; ++spins) {
    const State state = slot->state.load(std::memory_order_acquire);
    if (state == State::kTaken || state == State::kFailed) break;
    if (mayTryLock && !slots.held() && lock.tryLock()) {
      takeInOwnThenWaiting(*slot);
      break;
    }
    if (spins % kSpinsPerClockRead == 0) {
      const Clock::duration waited = Clock::now() - start;
      if (waited > kSpinBudget) {
        lock.lock();
        takeInOwnThenWaiting(*slot);
        break;
      }
      mayTryLock = waited > kLockDeferral;
    }
    VELKOR_CPU_PAUSE();
  }

  // The holder is done with the slot: what is left in it (a buffer that was
  // no use) is freed here, after the slot is free again.
  const bool failed = slot->state.load(std::memory_order_acquire) == State::kFailed;
  std::string leftover;
  leftover.swap(slot->frame.copy());
  IntakeSlots::release(*slot);
  if (failed) throw std::bad_alloc();
}

}  // namespace velkor
