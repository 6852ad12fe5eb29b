// SPDX-License-Identifier: MIT
// The ticket intake: producers take a position with one fetch_add and fill
// that position's slot; a client operation closes the positions taken so far
// with one exchange and collects their slots under the recorder's lock.
#ifndef VELKOR_SRC_RECORDER_TICKET_INTAKE_H_
#define VELKOR_SRC_RECORDER_TICKET_INTAKE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/frame_clock.h"

namespace velkor {

// What the store keeps of each frame besides its text.
struct FrameMeta {
  std::uint64_t sequence = 0;
  std::uint64_t timeNs = 0;
  std::uint64_t thread = 0;
};

// The retention policies (the values of VELKOR_KEEP_FIRST and VELKOR_KEEP_LATEST).
enum class Retention : int { kKeepFirst = 0, kKeepLatest = 1 };

// A slot's stamp says whose frame it holds: the slab's epoch (22 bits), the
// position (40 bits) and the state (2 bits). A stamp of another epoch or
// position is somebody else's.
namespace stamp {
enum State : std::uint64_t { kReady = 0, kWriting = 1, kFailed = 2, kSkipped = 3 };
constexpr std::uint64_t kPositionBits = 40;
constexpr std::uint64_t kPositionMask = (std::uint64_t{1} << kPositionBits) - 1;
constexpr std::uint64_t kEpochMask = (std::uint64_t{1} << 22) - 1;
constexpr std::uint64_t make(std::uint64_t epoch, std::uint64_t position, State state) noexcept {
  return ((epoch & kEpochMask) << (kPositionBits + 2)) | ((position & kPositionMask) << 2) | state;
}
constexpr State state(std::uint64_t value) noexcept { return static_cast<State>(value & 3); }
constexpr std::uint64_t position(std::uint64_t value) noexcept { return (value >> 2) & kPositionMask; }
constexpr std::uint64_t epoch(std::uint64_t value) noexcept { return value >> (kPositionBits + 2); }
// Whether position `mine` comes after `theirs` (positions wrap after 2^40).
constexpr bool after(std::uint64_t mine, std::uint64_t theirs) noexcept {
  const std::uint64_t ahead = (mine - theirs) & kPositionMask;
  return ahead != 0 && ahead < (kPositionMask >> 1);
}
}  // namespace stamp

// One position's slot: a cache line, written by its producer only.
struct alignas(64) IntakeSlot {
  std::atomic<std::uint64_t> stamp{0};
  // When it was stored, in ticks (recorder/frame_clock.h).
  std::uint64_t ticks = 0;
  std::uint64_t thread = 0;
  // Reused from one frame to the next, so that a frame allocates only when
  // it is longer than any frame its slot held before.
  std::string text;
};

// A preallocated array of `capacity` slots; the intake has two, one open to
// producers while a client collects the other. A slab that producers have
// seen is never freed while the library is mapped (one may still be on its
// way into it, at the process's exit too): the two of the default capacity
// live in static storage, those of another capacity stay on the heap once
// used, and a later change back to their capacity and policy takes them up
// again, buffers and all, so that switching between settings costs no new
// memory.
struct Slab {
  // Slots and pool on the heap. Throws std::bad_alloc.
  Slab(std::uint32_t slabCapacity, Retention slabPolicy);
  // Slots and pool in static storage, with room for kStaticCapacity of each.
  static constexpr std::uint32_t kStaticCapacity = 10000;
  Slab(Retention slabPolicy, void* slotStorage, void* poolStorage) noexcept;
  ~Slab();
  Slab(const Slab&) = delete;
  Slab& operator=(const Slab&) = delete;

  // Frees the frames' buffers (at the library's unload).
  void freeBuffers() noexcept;

  const std::uint32_t capacity;
  const Retention policy;
  const bool onHeap;
  IntakeSlot* const slots;
  // Written before the slab opens; read by its producers and by visits.
  // A slab that is not open (yet, or any more) has the neutral epoch.
  alignas(64) std::atomic<std::uint64_t> epoch{stamp::kEpochMask};
  // Set while the store is known to be full for a keep-first slab: its
  // producers then copy nothing (a hint; the collection decides).
  std::atomic<bool> full{false};
  // The sequence number of the slab's first counted position, once the
  // slab before it has been collected (for visits), and its epoch then.
  std::atomic<std::uint64_t> sequenceBase{0};
  std::atomic<std::uint64_t> sequenceEpoch{~std::uint64_t{0}};
  // The clock when the slab opened, for converting its ticks (written
  // before the slab opens).
  std::atomic<std::uint64_t> openedTicks{0};
  std::atomic<std::uint64_t> openedNs{0};
  // Spare buffers for the slots whose own buffer is too small: entries
  // [0, poolCount) are published under the lock (they are only added to
  // while the slab is open); a producer claims entry poolNext.fetch_add(1).
  std::string* const pool;
  std::atomic<std::uint32_t> poolCount{0};
  alignas(64) std::atomic<std::uint64_t> poolNext{0};
};

class TicketIntake {
 public:
  // The control word: which slab is open, whether recording is off, the low
  // bits of the open slab's epoch, and how many positions its producers have
  // taken. A producer checks the slab it reads against the epoch its
  // position came with: a slab collected and opened again (or replaced)
  // since then is not its own. After 2^46 positions between two client
  // operations the count carries into the epoch bits: the producers after
  // that find another epoch and drop their frames, and positionsTaken()
  // still counts them all.
  static constexpr std::uint64_t kSlabBit = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kOffBit = std::uint64_t{1} << 62;
  static constexpr std::uint64_t kEpochShift = 46;
  static constexpr std::uint64_t kWordEpochMask = (std::uint64_t{1} << 16) - 1;
  static constexpr std::uint64_t kCountMask = (std::uint64_t{1} << kEpochShift) - 1;
  // The epoch bits of the control word for a slab's epoch.
  static constexpr std::uint64_t wordEpoch(std::uint64_t epoch) noexcept { return epoch & kWordEpochMask; }
  // The epoch bits that a control word carries.
  static constexpr std::uint64_t epochBitsOf(std::uint64_t word) noexcept {
    return (word >> kEpochShift) & kWordEpochMask;
  }
  // The positions taken in the open slab of `word`, whose epoch is `epoch`.
  static constexpr std::uint64_t positionsTaken(std::uint64_t word, std::uint64_t epoch) noexcept {
    const std::uint64_t carries = (epochBitsOf(word) - wordEpoch(epoch)) & kWordEpochMask;
    return (carries << kEpochShift) + (word & kCountMask);
  }

  TicketIntake() = default;
  TicketIntake(const TicketIntake&) = delete;
  TicketIntake& operator=(const TicketIntake&) = delete;

  // A stamp that no position ever has: a slot's stamp once collected; and
  // the epoch of a slab that is not open, whose low bits no open slab's
  // epoch has.
  static constexpr std::uint64_t kNeutral = ~std::uint64_t{0};
  static constexpr std::uint64_t kNeutralEpoch = stamp::kEpochMask;

  // Makes both slabs (under the recorder's lock, before any producer sees
  // them). Throws std::bad_alloc.
  void create(std::uint32_t capacity, Retention policy);
  bool created() const noexcept { return slabs_[0].load(std::memory_order_relaxed) != nullptr; }

  // A producer's store: takes a position and fills its slot, or finds the
  // frame dropped (recording off, no room). Throws std::bad_alloc when the
  // copy cannot be allocated; the position then holds no frame and is not
  // counted. Takes no lock and waits for nobody.
  void store(std::string_view text);

  // The positions a client operation closed at its instant.
  struct Closed {
    Slab* slab = nullptr;
    std::uint64_t epoch = 0;
    std::uint64_t count = 0;      // 0 when recording was off
    frame_clock::Anchor instant;  // the clock just before the instant
  };

  // Under the lock: a slab of `capacity` and `policy` for a retention
  // change, one kept from an earlier setting when there is one. Throws
  // std::bad_alloc. The slab goes back with keepSlab() when it is not used.
  Slab* acquireSlab(std::uint32_t capacity, Retention policy);
  // Under the lock: keeps a slab that is out of use (room reserved by
  // reserveKept()) for a later acquireSlab().
  void keepSlab(Slab* slab) noexcept;
  // Room for the four slabs that a retention change may put out of use: the
  // two of a change it gives up and the two it replaces.
  void reserveKept();

  // Under the lock: opens the other slab (with `next` in its place when not
  // null: a new capacity or policy) with recording on or off, and returns
  // the positions taken in the slab that was open. `full` is the hint for
  // the slab that opens.
  Closed close(bool recording, bool full, Slab* next) noexcept;

  // Under the lock, after close(): waits for the producers of `closed`'s
  // positions that are still writing (spinning, then yielding).
  static void waitForWriters(const Closed& closed) noexcept;

  // The slab open now and its control word (for visits and waiters).
  std::uint64_t word() const noexcept { return control_.load(std::memory_order_seq_cst); }
  Slab* slab(std::uint64_t word) const noexcept {
    return slabs_[(word & kSlabBit) != 0 ? 1 : 0].load(std::memory_order_acquire);
  }
  // Under the lock, after close() opened `next` and the closed slab has been
  // collected: the closed slab is put out of use for `second` (a slab of the
  // same capacity and policy as `next`) and kept (keepSlab).
  void retireClosed(const Closed& closed, Slab* second) noexcept;
  // At the library's unload, once the positions are closed with recording
  // off (no producer looks at a slab any more): frees the slabs.
  void release() noexcept;

  // Read by keep-latest producers before they overwrite a kept frame: a visit
  // in progress (store_snapshot.cpp) keeps the frames as they are.
  std::atomic<std::uint32_t>& visitGate() noexcept { return visitGate_; }
  static constexpr std::uint32_t kGateBusy = std::uint32_t{1} << 31;

  // After fork(), in the child: the open slab's positions that threads which
  // do not exist there took and never marked are marked as dropped frames
  // (counted by the next collection). Returns how many there were.
  std::uint64_t abandonWritersAfterFork() noexcept;

  // Under the lock: adds buffers from `take` (which returns an empty string
  // when it has none left) to the open slab's pool while it has room.
  template <typename Take>
  void topUpOpenPool(Take&& take) noexcept {
    Slab& open = *slab(word());
    std::uint32_t count = open.poolCount.load(std::memory_order_relaxed);
    while (count < open.capacity) {
      std::string buffer = take();
      if (buffer.capacity() == std::string().capacity()) break;
      open.pool[count++].swap(buffer);
    }
    open.poolCount.store(count, std::memory_order_release);
  }
  // Buffers in the open slab's pool not claimed yet.
  std::size_t pooledInOpen() const noexcept {
    const Slab& open = *slab(word());
    const std::uint64_t count = open.poolCount.load(std::memory_order_relaxed);
    const std::uint64_t next = open.poolNext.load(std::memory_order_relaxed);
    return count > next ? static_cast<std::size_t>(count - next) : 0;
  }
  // Under the lock, once the closed slab's writers are done: its pool's
  // buffers go to `keep`, and the pool is empty again.
  template <typename Keep>
  static void reclaimPool(Slab& slab, Keep&& keep) noexcept {
    const std::uint32_t count = slab.poolCount.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < count; ++i) keep(slab.pool[i]);
    slab.poolCount.store(0, std::memory_order_relaxed);
    slab.poolNext.store(0, std::memory_order_relaxed);
  }

  // A waiter's mark: the producer whose position reaches `threshold` in
  // the slab of `epoch` wakes the waiters (wakeWaiters).
  void armWake(std::uint64_t epoch, std::uint64_t threshold) noexcept;
  void disarmWake() noexcept { wakeAt_.store(kNoWake, std::memory_order_seq_cst); }
  using Waker = void (*)();
  static void setWaker(Waker waker) noexcept { waker_ = waker; }

 private:
  static constexpr std::uint64_t kNoWake = ~std::uint64_t{0};
  void storeLatest(Slab& open, std::uint64_t epoch, std::uint64_t position, std::string_view text);
  void fillSlot(Slab& open, IntakeSlot& slot, std::uint64_t epoch, std::uint64_t position,
                std::string_view text);
  void wakeIfReached(std::uint64_t epoch, std::uint64_t position) noexcept;
  // Under the lock: owned slab `index` goes out of use (kept) for `replacement`.
  void replaceOwned(int index, Slab* replacement) noexcept;
  // A producer's copy into its slot: a pool buffer first when its own is
  // too small.
  static void copyInto(Slab& slab, IntakeSlot& slot, std::string_view text);

  // Written by every producer; a line of its own.
  alignas(64) std::atomic<std::uint64_t> control_{kOffBit};
  // Read by every producer, written by client operations.
  alignas(64) std::atomic<Slab*> slabs_[2] = {};
  std::atomic<std::uint64_t> wakeAt_{kNoWake};
  std::atomic<std::uint32_t> visitGate_{0};
  // Under the lock: the epochs handed out (one a close).
  std::uint64_t epochCount_ = 0;
  Slab* owned_[2] = {};
  // Slabs out of use, for a later change back to their setting.
  std::vector<Slab*> kept_;
  static Waker waker_;
};

}  // namespace velkor

#endif  // VELKOR_SRC_RECORDER_TICKET_INTAKE_H_
