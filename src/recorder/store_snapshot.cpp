// SPDX-License-Identifier: MIT
// Visiting the stored frames without the lock. A visit registers at the
// intake's gate: while it is registered, no client call moves a frame of
// `frames` or of a slab (VisitBlock waits for it), and no keep-latest
// producer overwrites a frame that is ready. A visit that finds a client
// call moving frames at that moment leaves the collected frames out.
#include "recorder/store_snapshot.h"

#include <algorithm>

#include "recorder/frame_recorder.h"

namespace velkor {
namespace {

struct Visit {
  SnapshotVisitor visitor;
  void* context;
  SnapshotCounts counts;
  bool going = true;

  void offer(const FrameMeta& meta, const char* data, std::size_t length) noexcept {
    ++counts.stored;
    if (!going) return;
    const SnapshotFrame frame{meta.sequence, meta.timeNs, meta.thread, data,
                              static_cast<std::uint32_t>(length)};
    going = visitor(frame, context);
  }
  void leaveOut(std::uint64_t frames) noexcept {
    counts.stored += static_cast<std::uint32_t>(frames);
    counts.left_out += frames;
  }
};

void visitSlab(Visit& visit, const TicketIntake& intake, std::uint64_t settled) noexcept {
  const std::uint64_t word = intake.word();
  if ((word & TicketIntake::kOffBit) != 0) return;
  const Slab& slab = *intake.slab(word);
  const std::uint64_t epoch = slab.epoch.load(std::memory_order_acquire);
  // Not positionsTaken(): a close may come between the two reads (a visit
  // takes no lock), and a count past 2^46 never comes in practice.
  const std::uint64_t count = word & TicketIntake::kCountMask;
  const bool based = slab.sequenceEpoch.load(std::memory_order_acquire) == epoch;
  std::uint64_t sequence = slab.sequenceBase.load(std::memory_order_relaxed);
  const std::uint64_t capacity = slab.capacity;
  // The slab's ticks along the line from its opening to now.
  const frame_clock::Anchor anchors[2] = {
      {slab.openedTicks.load(std::memory_order_relaxed), slab.openedNs.load(std::memory_order_relaxed)},
      frame_clock::anchorNow()};
  const auto timeOf = [&anchors](const IntakeSlot& slot) {
    return frame_clock::toNs(slot.ticks, anchors, 2);
  };
  if (slab.policy == Retention::kKeepFirst) {
    const std::uint64_t written = std::min(count, capacity);
    std::uint64_t room = visit.counts.overflowed || settled >= capacity ? 0 : capacity - settled;
    std::uint64_t dropped = count - written;
    for (std::uint64_t p = 0; p < written; ++p) {
      const IntakeSlot& slot = slab.slots[p];
      const std::uint64_t seen = slot.stamp.load(std::memory_order_seq_cst);
      const bool ours = (seen >> 2) == (stamp::make(epoch, p, stamp::kReady) >> 2);
      if (ours && stamp::state(seen) == stamp::kFailed) continue;
      const std::uint64_t own = sequence++;
      if (room == 0 || (ours && stamp::state(seen) == stamp::kSkipped)) {
        ++dropped;
        continue;
      }
      --room;
      if (ours && stamp::state(seen) == stamp::kReady && based) {
        visit.offer(FrameMeta{own, timeOf(slot), slot.thread}, slot.text.data(), slot.text.size());
      } else {
        visit.leaveOut(1);
      }
    }
    visit.counts.dropped += dropped;
    if (dropped != 0) visit.counts.overflowed = true;
    return;
  }
  const std::uint64_t first = count > capacity ? count - capacity : 0;
  sequence += first;
  for (std::uint64_t p = first; p < count; ++p) {
    const IntakeSlot& slot = slab.slots[p % capacity];
    const std::uint64_t seen = slot.stamp.load(std::memory_order_seq_cst);
    if (seen == stamp::make(epoch, p, stamp::kFailed)) continue;
    const std::uint64_t own = sequence++;
    if (seen == stamp::make(epoch, p, stamp::kReady) && based) {
      visit.offer(FrameMeta{own, timeOf(slot), slot.thread}, slot.text.data(), slot.text.size());
    } else if (stamp::state(seen) == stamp::kWriting || !based) {
      visit.leaveOut(1);
    }
  }
}

}  // namespace

SnapshotCounts visitStoredFrames(SnapshotVisitor visitor, void* context) noexcept {
  Visit visit{visitor, context, SnapshotCounts{}};
  visit.counts.capacity = FrameRecorder::kCapacity;
  visit.counts.policy = static_cast<int>(Retention::kKeepFirst);
  FrameRecorder* const recorder = createdRecorder.load(std::memory_order_acquire);
  if (recorder == nullptr) return visit.counts;
  TicketIntake& intake = recorder->intakeForVisits();
  std::atomic<std::uint32_t>& gate = intake.visitGate();
  const bool busy = (gate.fetch_add(1, std::memory_order_seq_cst) & TicketIntake::kGateBusy) != 0;
  const FrameRecorder::VisitCounts& published = recorder->countsForVisits();
  visit.counts.capacity = published.capacity.load(std::memory_order_relaxed);
  visit.counts.policy = published.policy.load(std::memory_order_relaxed);
  visit.counts.dropped = published.dropped.load(std::memory_order_relaxed);
  visit.counts.recording = published.recording.load(std::memory_order_relaxed);
  visit.counts.overflowed = published.overflowed.load(std::memory_order_relaxed);
  const std::uint64_t settled = published.settled.load(std::memory_order_relaxed);
  if (busy) {
    visit.leaveOut(settled);
  } else {
    const FrameList& frames = recorder->framesForVisits();
    const std::vector<FrameMeta>& meta = recorder->metaForVisits();
    const std::size_t held = std::min(frames.size(), meta.size());
    for (std::size_t i = 0; i < held; ++i) visit.offer(meta[i], frames[i].data(), frames[i].size());
  }
  visitSlab(visit, intake, settled);
  gate.fetch_sub(1, std::memory_order_seq_cst);
  return visit.counts;
}

}  // namespace velkor
