// SPDX-License-Identifier: MIT
// A client operation's instant: the positions taken so far are closed and
// their frames collected into the store, in position order.
#include <algorithm>
#include <new>
#include <thread>
#include <utility>

#include "recorder/frame_clock.h"
#include "recorder/frame_recorder.h"

namespace velkor {

FrameRecorder::VisitBlock::VisitBlock(FrameRecorder& recorder) noexcept : recorder_(recorder) {
  if (recorder.visitBlocks++ > 0) return;
  std::atomic<std::uint32_t>& gate = recorder.tickets.visitGate();
  gate.fetch_or(TicketIntake::kGateBusy, std::memory_order_seq_cst);
  // A visit that came in before the mark reads on: it is short, and never
  // waits for anything.
  while ((gate.load(std::memory_order_seq_cst) & ~TicketIntake::kGateBusy) != 0) std::this_thread::yield();
}

FrameRecorder::VisitBlock::~VisitBlock() {
  if (--recorder_.visitBlocks > 0) return;
  recorder_.publishVisitCounts();
  recorder_.tickets.visitGate().fetch_and(~TicketIntake::kGateBusy, std::memory_order_seq_cst);
}

void FrameRecorder::publishVisitCounts() noexcept {
  visitCounts.capacity.store(capacity, std::memory_order_relaxed);
  visitCounts.policy.store(static_cast<int>(policy), std::memory_order_relaxed);
  visitCounts.dropped.store(dropCount(), std::memory_order_relaxed);
  visitCounts.recording.store(storageEnabled, std::memory_order_relaxed);
  visitCounts.overflowed.store(overflowed, std::memory_order_relaxed);
  visitCounts.settled.store(frames.size(), std::memory_order_relaxed);
}

void FrameRecorder::settle(bool emptying, bool wake) noexcept {
  if (shutDownDone || insideProxyCode()) return;
  const bool retain = retentionPending && emptying;
  // A keep-first store that is full stays so until it is emptied: the slab
  // that opens then need not copy anything.
  const bool full = !emptying && (overflowed || frames.size() >= capacity);
  const TicketIntake::Closed closed = tickets.close(storageEnabled, full, retain ? pendingSlabs[0] : nullptr);
  // Frames stored from here on go to the other slab: none waits for this.
  TicketIntake::waitForWriters(closed);
  // The anchors of the collected frames' ticks: the clock when their slab
  // opened, at the end of the collection before, at this instant and now.
  const frame_clock::Anchor opened{closed.slab->openedTicks.load(std::memory_order_relaxed),
                                   closed.slab->openedNs.load(std::memory_order_relaxed)};
  const frame_clock::Anchor points[4] = {opened, lastCollected, closed.instant,
                                         closed.count != 0 ? frame_clock::anchorNow() : closed.instant};
  anchorCount = 0;
  for (const frame_clock::Anchor& point : points) {
    if (anchorCount > 0 &&
        (point.ticks < anchors[anchorCount - 1].ticks || point.ns < anchors[anchorCount - 1].ns))
      continue;
    anchors[anchorCount++] = point;
  }
  lastCollected = points[3];
  {
    const VisitBlock block(*this);
    TicketIntake::reclaimPool(*closed.slab, [this](std::string& buffer) { spares.keepOne(buffer); });
    collect(closed);
    if (retain) {
      tickets.retireClosed(closed, pendingSlabs[1]);
      pendingSlabs[0] = pendingSlabs[1] = nullptr;
      capacity = pendingCapacity;
      policy = pendingPolicy;
      retentionPending = false;
      spares.setLimit(capacity);
    }
    publishSequenceBase();
  }
  decideReachedWaiters();
  // The slab that opened has no wake-up armed: the waiters arm it again.
  if (wake && waiters.nearestTarget() != FrameWaiters::kNoTarget) waiters.wakeAll();
}

void FrameRecorder::keepSpareBuffersIn(FrameList& buffers, bool allWorthKeeping,
                                       std::size_t worthKeeping) noexcept {
  // The spare buffers and the open slab's pool hold at most the capacity's
  // worth between them.
  const std::size_t pooled = tickets.pooledInOpen();
  spares.setLimit(capacity > pooled ? capacity - pooled : 0);
  if (!spares.adoptAll(buffers, allWorthKeeping)) spares.keepFrom(buffers);
  static_cast<void>(worthKeeping);
  spares.setLimit(capacity);
  tickets.topUpOpenPool([this] { return spares.take(); });
}

void FrameRecorder::publishSequenceBase() noexcept {
  const std::uint64_t word = tickets.word();
  Slab& open = *tickets.slab(word);
  open.sequenceBase.store(nextSequence, std::memory_order_relaxed);
  open.sequenceEpoch.store(open.epoch.load(std::memory_order_relaxed), std::memory_order_release);
}

void FrameRecorder::collect(const TicketIntake::Closed& closed) noexcept {
  if (closed.count == 0) return;
  if (closed.slab->policy == Retention::kKeepFirst) {
    collectFirst(closed);
  } else {
    collectLatest(closed);
  }
}

void FrameRecorder::countDrops(std::uint64_t dropped) noexcept {
  if (dropped == 0) return;
  dropTotal += dropped;
  overflowed = true;
}

bool FrameRecorder::appendCollected(IntakeSlot& slot, std::uint64_t sequence) noexcept {
  // Within the room reserved for `capacity` frames: no allocation.
  if (frames.size() >= frames.capacity() || meta.size() >= meta.capacity()) {
    try {
      frames.reserve(std::max<std::size_t>(capacity, frames.size() + 1));
      meta.reserve(std::max<std::size_t>(capacity, meta.size() + 1));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // Copied into a spare buffer when one has the room (the slot keeps its
  // own for the next frame); else the slot's buffer goes with the frame.
  std::string buffer = spares.take();
  if (buffer.capacity() >= slot.text.size()) {
    buffer.assign(slot.text);
    frames.push_back(std::move(buffer));
  } else {
    frames.push_back(std::move(slot.text));
    slot.text = std::move(buffer);
  }
  meta.push_back(FrameMeta{sequence, frame_clock::toNs(slot.ticks, anchors, anchorCount), slot.thread});
  storedBytes += frames.back().size();
  return true;
}

void FrameRecorder::collectFirst(const TicketIntake::Closed& closed) noexcept {
  Slab& slab = *closed.slab;
  const std::uint64_t written = std::min<std::uint64_t>(closed.count, slab.capacity);
  std::size_t room = overflowed || frames.size() >= capacity ? 0 : capacity - frames.size();
  std::uint64_t dropped = closed.count - written;
  for (std::uint64_t p = 0; p < written; ++p) {
    IntakeSlot& slot = slab.slots[p];
    const stamp::State state = stamp::state(slot.stamp.load(std::memory_order_relaxed));
    slot.stamp.store(TicketIntake::kNeutral, std::memory_order_relaxed);
    // A frame whose copy failed was never offered as far as anyone sees.
    if (state == stamp::kFailed) continue;
    const std::uint64_t sequence = nextSequence++;
    if (state == stamp::kReady && room > 0 && appendCollected(slot, sequence)) {
      --room;
    } else {
      ++dropped;
    }
  }
  nextSequence += closed.count - written;
  countDrops(dropped);
}

void FrameRecorder::pushOutOldest(std::size_t incoming) noexcept {
  const std::size_t total = frames.size() + incoming;
  if (total <= capacity) return;
  const std::size_t out = std::min(total - capacity, frames.size());
  for (std::size_t i = 0; i < out; ++i) storedBytes -= frames[i].size();
  frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(out));
  meta.erase(meta.begin(), meta.begin() + static_cast<std::ptrdiff_t>(out));
  countDrops(out);
}

void FrameRecorder::collectLatest(const TicketIntake::Closed& closed) noexcept {
  Slab& slab = *closed.slab;
  const std::uint64_t count = closed.count;
  const std::uint64_t first = count > slab.capacity ? count - slab.capacity : 0;
  const auto held = [&](std::uint64_t p) -> IntakeSlot& { return slab.slots[p % slab.capacity]; };
  // Ready stamps are read with acquire: a producer that claimed its slot
  // after the wait for writers may have written it since.
  std::size_t kept = 0;
  for (std::uint64_t p = first; p < count; ++p) {
    if (held(p).stamp.load(std::memory_order_acquire) == stamp::make(closed.epoch, p, stamp::kReady)) ++kept;
  }
  pushOutOldest(kept);
  // The positions the slab went round past were pushed out. No more frames
  // are taken in than were counted above (a late one may have become ready
  // since, in place of one that is taken as dropped).
  std::uint64_t dropped = first;
  nextSequence += first;
  std::size_t taken = 0;
  for (std::uint64_t p = first; p < count; ++p) {
    IntakeSlot& slot = held(p);
    const std::uint64_t seen = slot.stamp.load(std::memory_order_acquire);
    if (seen == stamp::make(closed.epoch, p, stamp::kFailed)) continue;
    const std::uint64_t sequence = nextSequence++;
    if (seen == stamp::make(closed.epoch, p, stamp::kReady) && taken < kept &&
        appendCollected(slot, sequence)) {
      ++taken;
    } else {
      ++dropped;
    }
  }
  // Every slot now holds a stamp of this epoch that comes after every
  // position taken in it: a producer that took one and comes late finds
  // its frame pushed out and leaves the slot alone. A slot that a late
  // producer is writing stays its until it is done.
  const std::uint64_t done = stamp::make(closed.epoch, count + (stamp::kPositionMask >> 2), stamp::kSkipped);
  for (std::uint32_t i = 0; i < slab.capacity; ++i) {
    std::atomic<std::uint64_t>& mark = slab.slots[i].stamp;
    std::uint64_t seen = mark.load(std::memory_order_relaxed);
    while (stamp::state(seen) != stamp::kWriting &&
           !mark.compare_exchange_weak(seen, done, std::memory_order_release, std::memory_order_relaxed)) {
    }
  }
  countDrops(dropped);
}

void FrameRecorder::storeInProxyCode(std::string_view text) {
  Guard guard(lock);
  if (!storageEnabled || shutDownDone) return;
  const VisitBlock block(*this);
  if (policy == Retention::kKeepFirst && (overflowed || frames.size() >= capacity)) {
    ++nextSequence;
    countDrops(1);
    publishSequenceBase();
    decideReachedWaiters();
    return;
  }
  std::string copy = spares.take();
  copy.assign(text.data(), text.size());  // a failure changes nothing
  if (frames.size() >= frames.capacity() || meta.size() >= meta.capacity()) {
    frames.reserve(frames.size() + 1);
    meta.reserve(meta.size() + 1);
  }
  if (policy == Retention::kKeepLatest) pushOutOldest(1);
  storedBytes += copy.size();
  frames.push_back(std::move(copy));
  meta.push_back(FrameMeta{nextSequence++, frame_clock::nowNs(), frame_clock::threadId()});
  publishSequenceBase();
  decideReachedWaiters();
}

bool FrameRecorder::waitReached(std::size_t target) const noexcept {
  return overflowedForGood() || frames.size() >= target;
}

void FrameRecorder::decideReachedWaiters() noexcept {
  waiters.decideReached(frames.size(), overflowedForGood());
}

}  // namespace velkor
