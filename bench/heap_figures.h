// SPDX-License-Identifier: MIT
// Case g and the allocation counts: what a full store holds on the heap and
// how many allocations each operation makes, measured with the counting
// allocator before any timed case has touched a design.
#ifndef VELKOR_BENCH_HEAP_FIGURES_H_
#define VELKOR_BENCH_HEAP_FIGURES_H_

#include <string>
#include <vector>

#include "designs/design.h"

namespace velkor_bench {

struct HeapFigures {
  std::string design;
  // Heap held by a full store of kReadFrames frames of kReadFrameSize bytes, created and filled
  // inside the count (the store's own reservation included).
  long long fullStoreBytes = 0;
  double allocationsPerLongFrame = 0;   // 64-byte frame, past the small-string buffer
  double allocationsPerShortFrame = 0;  // 10-byte frame, inside it
  double allocationsPerFrameOff = 0;    // recording off (case d)
  double allocationsPerReadSameList = 0;
  double allocationsPerReadFreshList = 0;
  // Steady state of a polling client, per kept frame (64 bytes): one that
  // takes into the same list each time, and one that gets, then clears.
  double allocationsPerFrameTaking = 0;
  double allocationsPerFrameGetClear = 0;
  // Heap the recorder holds after a full store was taken into a list that
  // held a full store before (the caller's list not counted): its own
  // vectors and whatever it keeps of the list handed back.
  long long heldAfterTakeBytes = 0;
};

// Must run before anything else calls a design, so that each store is
// created inside the count.
std::vector<HeapFigures> measureHeap(const std::vector<const Design*>& designs);

// The heap held by a bare std::vector<std::string>, reserved for and holding
// the same kReadFrames frames of kReadFrameSize bytes.
long long bareVectorBytes();

}  // namespace velkor_bench

#endif  // VELKOR_BENCH_HEAP_FIGURES_H_
