// SPDX-License-Identifier: MIT
// A counting replacement of the global operator new and delete, defined in
// the benchmark executable. The dynamic linker binds every shared object's
// calls to it, libvelkor.so and the designs' library included, so it sees
// their allocations too. Counting is off unless a Counting scope is open;
// it is meant for one thread at a time.
#ifndef VELKOR_BENCH_COUNTING_ALLOCATOR_H_
#define VELKOR_BENCH_COUNTING_ALLOCATOR_H_

#include <cstddef>

namespace velkor_bench {

struct HeapCounts {
  std::size_t allocations = 0;
  // Bytes requested by the blocks allocated in the scope and not yet freed
  // (the heap's own overhead per block is the same for every design).
  long long liveBytes = 0;
};

class Counting {
 public:
  Counting();
  ~Counting();
  Counting(const Counting&) = delete;
  Counting& operator=(const Counting&) = delete;

  // What was allocated and freed since the scope opened.
  HeapCounts counts() const;
};

}  // namespace velkor_bench

#endif  // VELKOR_BENCH_COUNTING_ALLOCATOR_H_
