// SPDX-License-Identifier: MIT
#include "recorder/ticket_intake.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "recorder/frame_clock.h"
#include "recorder/store_hooks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELKOR_CPU_PAUSE() _mm_pause()
#else
#define VELKOR_CPU_PAUSE() static_cast<void>(0)
#endif

namespace velkor {

#ifdef VELKOR_STORE_HOOKS
void (*hooks::midStore)(const char*, unsigned long) = nullptr;
void (*hooks::afterPosition)(const char*, unsigned long) = nullptr;
#endif

TicketIntake::Waker TicketIntake::waker_ = nullptr;

namespace {

// Spins a while, then gives the CPU away: the writer waited for may have
// been preempted.
class Backoff {
 public:
  void pause() noexcept {
    if (++spins_ < kSpins) {
      VELKOR_CPU_PAUSE();
    } else {
      std::this_thread::yield();
    }
  }

 private:
  static constexpr unsigned kSpins = 256;
  unsigned spins_ = 0;
};

}  // namespace

namespace {

// The two slabs of the default capacity: raw storage, constructed when the
// recorder is created, never destroyed.
struct alignas(64) StaticSlabStorage {
  alignas(64) unsigned char slots[sizeof(IntakeSlot) * Slab::kStaticCapacity];
  alignas(alignof(std::string)) unsigned char pool[sizeof(std::string) * Slab::kStaticCapacity];
  alignas(alignof(Slab)) unsigned char slab[sizeof(Slab)];
};
StaticSlabStorage staticSlabs[2];

IntakeSlot* heapSlots(std::uint32_t capacity) { return std::make_unique<IntakeSlot[]>(capacity).release(); }

}  // namespace

Slab::Slab(std::uint32_t slabCapacity, Retention slabPolicy)
    : capacity(slabCapacity),
      policy(slabPolicy),
      onHeap(true),
      slots(heapSlots(slabCapacity)),
      pool(new (std::nothrow) std::string[slabCapacity]) {
  if (pool == nullptr) {
    delete[] slots;
    throw std::bad_alloc();
  }
  for (std::uint32_t i = 0; i < capacity; ++i)
    slots[i].stamp.store(TicketIntake::kNeutral, std::memory_order_relaxed);
}

Slab::Slab(Retention slabPolicy, void* slotStorage, void* poolStorage) noexcept
    : capacity(kStaticCapacity),
      policy(slabPolicy),
      onHeap(false),
      slots(new (slotStorage) IntakeSlot[kStaticCapacity]),
      pool(new (poolStorage) std::string[kStaticCapacity]) {
  for (std::uint32_t i = 0; i < capacity; ++i)
    slots[i].stamp.store(TicketIntake::kNeutral, std::memory_order_relaxed);
}

Slab::~Slab() {
  if (!onHeap) return;
  delete[] slots;
  delete[] pool;
}

void Slab::freeBuffers() noexcept {
  epoch.store(TicketIntake::kNeutralEpoch, std::memory_order_seq_cst);
  for (std::uint32_t i = 0; i < capacity; ++i) {
    std::string().swap(slots[i].text);
    std::string().swap(pool[i]);
  }
  poolCount.store(0, std::memory_order_relaxed);
  poolNext.store(0, std::memory_order_relaxed);
}

void TicketIntake::create(std::uint32_t capacity, Retention policy) {
  for (int i = 0; i < 2; ++i) {
    Slab* made = nullptr;
    if (capacity == Slab::kStaticCapacity) {
      made = new (staticSlabs[i].slab) Slab(policy, staticSlabs[i].slots, staticSlabs[i].pool);
    } else {
      made = std::make_unique<Slab>(capacity, policy).release();
    }
    owned_[i] = made;
    slabs_[i].store(made, std::memory_order_release);
  }
}

void TicketIntake::store(std::string_view text) {
  // Both slabs and their epochs as they were before the position is taken
  // (lines that producers only read).
  const Slab* const before[2] = {slabs_[0].load(std::memory_order_acquire),
                                 slabs_[1].load(std::memory_order_acquire)};
  const std::uint64_t epochBefore[2] = {before[0]->epoch.load(std::memory_order_acquire),
                                        before[1]->epoch.load(std::memory_order_acquire)};
  const std::uint64_t taken = control_.fetch_add(1, std::memory_order_seq_cst);
  if ((taken & kOffBit) != 0) return;
  VELKOR_STORE_HOOK(afterPosition, text);
  const int index = (taken & kSlabBit) != 0 ? 1 : 0;
  Slab& open = *slab(taken);
  const std::uint64_t epoch = open.epoch.load(std::memory_order_acquire);
  const std::uint64_t position = taken & kCountMask;
  // A producer that read the slab late, once its position's slab had been
  // collected and this one opened in its place, finds another epoch: its
  // frame was a drop (counted by that collection), and it writes nothing
  // here. (A position that the collection waited for is never late.)
  if (wordEpoch(epoch) != epochBitsOf(taken)) return;
  if (open.policy == Retention::kKeepLatest) {
    // A collection does not wait for a keep-latest position whose slot is
    // not claimed yet: if the slab may have been collected and opened again
    // since the position was taken, the epoch read now may not be the
    // position's, and the frame is dropped (counted by the collection).
    if (&open != before[index] || epoch != epochBefore[index]) return;
    storeLatest(open, epoch, position, text);
    return;
  }
  // Keep first: a position past the capacity is a drop, counted by the
  // collection; nothing is written.
  if (position >= open.capacity) return;
  IntakeSlot& slot = open.slots[position];
  if (open.full.load(std::memory_order_relaxed)) {
    slot.stamp.store(stamp::make(epoch, position, stamp::kSkipped), std::memory_order_release);
    return;
  }
  fillSlot(open, slot, epoch, position, text);
}

// The frame's time, thread and text into the slot its position holds, then
// its stamp: ready, or failed when the copy could not allocate (rethrown).
inline void TicketIntake::fillSlot(Slab& open, IntakeSlot& slot, std::uint64_t epoch, std::uint64_t position,
                                   std::string_view text) {
  slot.ticks = frame_clock::ticks();
  slot.thread = frame_clock::threadId();
  try {
    copyInto(open, slot, text);
  } catch (...) {
    slot.stamp.store(stamp::make(epoch, position, stamp::kFailed), std::memory_order_release);
    throw;
  }
  VELKOR_STORE_HOOK(midStore, text);
  slot.stamp.store(stamp::make(epoch, position, stamp::kReady), std::memory_order_release);
  wakeIfReached(epoch, position);
}

void TicketIntake::copyInto(Slab& slab, IntakeSlot& slot, std::string_view text) {
  // Frames of one length, the usual case, overwrite the slot's text in place.
  if (slot.text.size() == text.size() && !text.empty()) {
    std::memcpy(&slot.text[0], text.data(), text.size());
    return;
  }
  if (slot.text.capacity() < text.size() &&
      slab.poolCount.load(std::memory_order_acquire) > slab.poolNext.load(std::memory_order_relaxed)) {
    const std::uint64_t entry = slab.poolNext.fetch_add(1, std::memory_order_relaxed);
    if (entry < slab.poolCount.load(std::memory_order_acquire)) slot.text.swap(slab.pool[entry]);
  }
  slot.text.assign(text.data(), text.size());
}

// Keep latest: positions go round the slab. A producer claims its slot
// unless a later position holds it already, or an older frame is still being
// written there (then its own frame is the one dropped: it waits for nobody).
void TicketIntake::storeLatest(Slab& open, std::uint64_t epoch, std::uint64_t position,
                               std::string_view text) {
  IntakeSlot& slot = open.slots[position % open.capacity];
  const std::uint64_t mine = stamp::make(epoch, position, stamp::kWriting);
  std::uint64_t seen = slot.stamp.load(std::memory_order_acquire);
  for (;;) {
    if (stamp::state(seen) == stamp::kWriting) return;
    if (stamp::epoch(seen) == (epoch & stamp::kEpochMask) && !stamp::after(position, stamp::position(seen)))
      return;
    if (slot.stamp.compare_exchange_weak(seen, mine, std::memory_order_seq_cst, std::memory_order_acquire))
      break;
  }
  // A visit in progress reads the frame there, and a slab collected since
  // the position was taken is no longer this epoch's: the frame there stays.
  if ((visitGate_.load(std::memory_order_seq_cst) & ~kGateBusy) != 0 ||
      open.epoch.load(std::memory_order_seq_cst) != epoch) {
    slot.stamp.store(seen, std::memory_order_release);
    return;
  }
  fillSlot(open, slot, epoch, position, text);
}

Slab* TicketIntake::acquireSlab(std::uint32_t capacity, Retention policy) {
  const auto same = std::find_if(kept_.begin(), kept_.end(), [&](const Slab* slab) {
    return slab->capacity == capacity && slab->policy == policy;
  });
  if (same == kept_.end()) return std::make_unique<Slab>(capacity, policy).release();
  Slab* const found = *same;
  kept_.erase(same);
  return found;
}

void TicketIntake::keepSlab(Slab* slab) noexcept {
  if (slab != nullptr) kept_.push_back(slab);
}

void TicketIntake::replaceOwned(int index, Slab* replacement) noexcept {
  owned_[index]->epoch.store(kNeutralEpoch, std::memory_order_seq_cst);
  keepSlab(owned_[index]);
  owned_[index] = replacement;
}

void TicketIntake::reserveKept() { kept_.reserve(kept_.size() + 4); }

TicketIntake::Closed TicketIntake::close(bool recording, bool full, Slab* next) noexcept {
  const std::uint64_t current = control_.load(std::memory_order_relaxed);
  const std::uint64_t nextBit = (current & kSlabBit) ^ kSlabBit;
  const int nextIndex = nextBit != 0 ? 1 : 0;
  if (next != nullptr) {
    // The spare slab goes; a producer that took a position in it long ago
    // may still look at it.
    replaceOwned(nextIndex, next);
  }
  Slab& opening = *owned_[nextIndex];
  // Epochs whose low bits are the neutral epoch's are skipped.
  do {
    ++epochCount_;
  } while (wordEpoch(epochCount_) == wordEpoch(kNeutralEpoch));
  const std::uint64_t epoch = epochCount_ & stamp::kEpochMask;
  opening.epoch.store(epoch, std::memory_order_relaxed);
  opening.full.store(full && opening.policy == Retention::kKeepFirst, std::memory_order_relaxed);
  opening.sequenceEpoch.store(kNeutral, std::memory_order_relaxed);
  const frame_clock::Anchor instant = frame_clock::anchorNow();
  opening.openedTicks.store(instant.ticks, std::memory_order_relaxed);
  opening.openedNs.store(instant.ns, std::memory_order_relaxed);
  slabs_[nextIndex].store(&opening, std::memory_order_release);
  const std::uint64_t old = control_.exchange(
      nextBit | (recording ? 0 : kOffBit) | (wordEpoch(epoch) << kEpochShift), std::memory_order_seq_cst);
  Closed closed;
  closed.slab = slab(old);
  closed.epoch = closed.slab->epoch.load(std::memory_order_relaxed);
  closed.count = (old & kOffBit) != 0 ? 0 : positionsTaken(old, closed.epoch);
  closed.instant = instant;
  return closed;
}

void TicketIntake::waitForWriters(const Closed& closed) noexcept {
  const Slab& closedSlab = *closed.slab;
  if (closedSlab.policy == Retention::kKeepFirst) {
    const std::uint64_t written = std::min<std::uint64_t>(closed.count, closedSlab.capacity);
    for (std::uint64_t p = 0; p < written; ++p) {
      const std::uint64_t expected = stamp::make(closed.epoch, p, stamp::kReady) >> 2;
      Backoff backoff;
      while ((closedSlab.slots[p].stamp.load(std::memory_order_acquire) >> 2) != expected) backoff.pause();
    }
    return;
  }
  if (closed.count == 0) return;
  for (std::uint32_t i = 0; i < closedSlab.capacity; ++i) {
    Backoff backoff;
    while (stamp::state(closedSlab.slots[i].stamp.load(std::memory_order_acquire)) == stamp::kWriting)
      backoff.pause();
  }
}

void TicketIntake::retireClosed(const Closed& closed, Slab* second) noexcept {
  const int index = owned_[0] == closed.slab ? 0 : 1;
  replaceOwned(index, second);
  slabs_[index].store(owned_[index], std::memory_order_release);
}

void TicketIntake::release() noexcept {
  for (Slab* kept : kept_) kept->freeBuffers();
  owned_[0]->freeBuffers();
  owned_[1]->freeBuffers();
}

std::uint64_t TicketIntake::abandonWritersAfterFork() noexcept {
  const std::uint64_t current = control_.load(std::memory_order_relaxed);
  if ((current & kOffBit) != 0) return 0;
  Slab& open = *slab(current);
  const std::uint64_t epoch = open.epoch.load(std::memory_order_relaxed);
  std::uint64_t abandoned = 0;
  if (open.policy == Retention::kKeepFirst) {
    const std::uint64_t taken = std::min<std::uint64_t>(positionsTaken(current, epoch), open.capacity);
    for (std::uint64_t p = 0; p < taken; ++p) {
      std::atomic<std::uint64_t>& mark = open.slots[p].stamp;
      if ((mark.load(std::memory_order_relaxed) >> 2) == (stamp::make(epoch, p, stamp::kReady) >> 2))
        continue;
      mark.store(stamp::make(epoch, p, stamp::kSkipped), std::memory_order_relaxed);
      ++abandoned;
    }
    return abandoned;
  }
  for (std::uint32_t i = 0; i < open.capacity; ++i) {
    std::atomic<std::uint64_t>& mark = open.slots[i].stamp;
    const std::uint64_t seen = mark.load(std::memory_order_relaxed);
    if (stamp::state(seen) != stamp::kWriting) continue;
    mark.store(seen | stamp::kSkipped, std::memory_order_relaxed);
    ++abandoned;
  }
  return abandoned;
}

void TicketIntake::armWake(std::uint64_t epoch, std::uint64_t threshold) noexcept {
  wakeAt_.store(stamp::make(epoch, threshold, stamp::kReady), std::memory_order_seq_cst);
}

void TicketIntake::wakeIfReached(std::uint64_t epoch, std::uint64_t position) noexcept {
  std::uint64_t wake = wakeAt_.load(std::memory_order_seq_cst);
  if (wake == kNoWake || stamp::epoch(wake) != (epoch & stamp::kEpochMask) ||
      position + 1 < stamp::position(wake))
    return;
  if (wakeAt_.compare_exchange_strong(wake, kNoWake, std::memory_order_seq_cst) && waker_ != nullptr)
    waker_();
}

}  // namespace velkor
