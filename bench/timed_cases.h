// SPDX-License-Identifier: MIT
// The timed cases. Each is a Google Benchmark function over one design,
// timed by hand so that everything around the measured calls (clearing and
// filling the store, building and dropping lists) stays out of the time.
#ifndef VELKOR_BENCH_TIMED_CASES_H_
#define VELKOR_BENCH_TIMED_CASES_H_

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "designs/design.h"
#include "records.h"

namespace velkor_bench {

struct TimedCase {
  std::string name;
  std::string description;
  // Operations in one timed iteration: the figures are per operation.
  std::size_t operationsPerIteration;
  // What one operation is, as the summary says it.
  std::string operation;
  void (*run)(benchmark::State& state, const Design& design);
  bool needsThreadSafety;
  // Producer threads storing at once (0: the benchmark's own thread). Their
  // figure is wall time over the frames of all threads together; each
  // thread's own time per store goes to the counters kThreadCounter and
  // kSlowestThreadCounter.
  std::size_t threads = 0;
  // True when every iteration rebuilds a full store outside the time: the
  // iterations are then counted out rather than left to the minimum time,
  // which counts only the timed part.
  bool refillsPerIteration = false;
};

inline constexpr const char* kThreadCounter = "ns_per_store_per_thread";
inline constexpr const char* kSlowestThreadCounter = "ns_per_store_slowest_thread";

const std::vector<TimedCase>& timedCases();

}  // namespace velkor_bench

#endif  // VELKOR_BENCH_TIMED_CASES_H_
