// SPDX-License-Identifier: MIT
#include "heap_figures.h"

#include <algorithm>
#include <numeric>

#include "counting_allocator.h"
#include "records.h"
#include "timed_cases.h"

namespace velkor_bench {
namespace {

// Counts the allocations and live heap bytes of each design inside Counting scopes. measure()
// begins with the full-store figure, since the creation of the design's store has to fall inside
// that count, and goes on to the figures per store, per read and per polling cycle. Opening a
// scope resets the shared counters and the table of live blocks, so the scopes here follow one
// another and are not nested.
constexpr std::size_t kCountedStores = 1000;

void storeMany(const Design& design, const Record& record, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    design.store(record.kind, record.code, record.data(), record.length());
}

// Clearing and switching happen before the scope opens, so only the stores are counted: 2000
// allocations over 1000 stores give 2.0.
double allocationsPerStore(const Design& design, const Record& record, bool recording) {
  design.clearFrames();
  design.enableStorage(recording);
  Counting counting;
  storeMany(design, record, kCountedStores);
  return static_cast<double>(counting.counts().allocations) / kCountedStores;
}

// The heap that `list` holds: its vector and the buffers of its strings
// (each string's buffer is its capacity and a NUL, unless it is inline).
long long heapOf(const FrameList& list) {
  const long long vector =
      static_cast<long long>(list.capacity()) * static_cast<long long>(sizeof(std::string));
  // An empty string's capacity is the room of its inline buffer, so a larger capacity means a heap
  // buffer. A capacity of 64 adds 65 bytes.
  const std::size_t inlineRoom = std::string().capacity();
  return std::accumulate(
      list.begin(), list.end(), vector, [inlineRoom](long long sum, const std::string& frame) {
        return frame.capacity() > inlineRoom ? sum + static_cast<long long>(frame.capacity() + 1) : sum;
      });
}

// A polling client's cycle: kCycleFrames frames stored, then polled.
constexpr std::size_t kCycleFrames = 1000;
constexpr int kWarmCycles = 3;
constexpr int kCountedCycles = 5;

double allocationsPerPolledFrame(const Design& design, bool taking) {
  static const Record frame = plainFrame(kReadFrameSize);
  design.clearFrames();
  design.enableStorage(true);
  // One list serves all cycles, so whatever a design does with the previous poll's list is part of
  // the count.
  FrameList list;
  const auto cycle = [&] {
    storeMany(design, frame, kCycleFrames);
    if (taking) {
      design.takeFrames(list);
    } else {
      design.getFrames(list);
      design.clearFrames();
    }
  };
  // Uncounted cycles first let the vectors and reused buffers reach their steady size.
  for (int i = 0; i < kWarmCycles; ++i) cycle();
  Counting counting;
  for (int i = 0; i < kCountedCycles; ++i) cycle();
  // Over 5 * 1000 frames, one allocation per frame and one per take give 5005 / 5000 = 1.001.
  return static_cast<double>(counting.counts().allocations) / (kCountedCycles * kCycleFrames);
}

HeapFigures measure(const Design& design) {
  // Both records are built before the first scope opens, which keeps their own memory out of the
  // figures.
  static const Record longFrame = plainFrame(kReadFrameSize);
  static const Record shortFrame = plainFrame(10);
  HeapFigures figures;
  figures.design = design.name;
  {
    Counting counting;
    design.clearFrames();
    design.enableStorage(true);
    storeMany(design, longFrame, kReadFrames);
    figures.fullStoreBytes = counting.counts().liveBytes;
    // Everything the design holds was allocated inside this count.
    FrameList list;
    design.takeFrames(list);
    storeMany(design, longFrame, kReadFrames);
    design.takeFrames(list);
    // `list` was also allocated inside the scope, so its heap is subtracted and what remains
    // belongs to the design.
    figures.heldAfterTakeBytes = counting.counts().liveBytes - heapOf(list);
  }
  figures.allocationsPerLongFrame = allocationsPerStore(design, longFrame, true);
  figures.allocationsPerShortFrame = allocationsPerStore(design, shortFrame, true);
  figures.allocationsPerFrameOff = allocationsPerStore(design, longFrame, false);

  design.clearFrames();
  design.enableStorage(true);
  storeMany(design, longFrame, kReadFrames);
  FrameList same;
  // This uncounted read fills `same`, so the counted read below copies into a list that already
  // has its vector and string buffers.
  design.getFrames(same);
  {
    Counting counting;
    design.getFrames(same);
    figures.allocationsPerReadSameList = static_cast<double>(counting.counts().allocations);
  }
  {
    FrameList fresh;
    Counting counting;
    design.getFrames(fresh);
    figures.allocationsPerReadFreshList = static_cast<double>(counting.counts().allocations);
  }
  design.enableStorage(false);
  design.clearFrames();
  figures.allocationsPerFrameTaking = allocationsPerPolledFrame(design, true);
  figures.allocationsPerFrameGetClear = allocationsPerPolledFrame(design, false);
  // Leaves the design empty and switched off, so that its frames do not stay on the heap while the
  // next one is measured.
  design.enableStorage(false);
  design.clearFrames();
  return figures;
}

}  // namespace

std::vector<HeapFigures> measureHeap(const std::vector<const Design*>& designs) {
  std::vector<HeapFigures> all(designs.size());
  std::transform(designs.begin(), designs.end(), all.begin(),
                 [](const Design* design) { return measure(*design); });
  return all;
}

// The sample string is built before the scope opens, so only the vector and its copies count. The
// reserve keeps growth from leaving spare slots, and the bytes are read before `frames` is
// destroyed.
long long bareVectorBytes() {
  const std::string frame(kReadFrameSize, 'f');
  Counting counting;
  FrameList frames;
  frames.reserve(kReadFrames);
  for (std::size_t i = 0; i < kReadFrames; ++i) frames.emplace_back(frame);
  return counting.counts().liveBytes;
}

}  // namespace velkor_bench
