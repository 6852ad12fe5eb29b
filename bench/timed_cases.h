// The timed cases a to f. Each is a Google Benchmark function over one
// design, timed by hand so that everything around the measured calls
// (clearing the store, building and dropping lists) stays out of the time.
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
  void (*run)(benchmark::State& state, const Design& design);
  bool needsThreadSafety;
};

const std::vector<TimedCase>& timedCases();

}  // namespace velkor_bench

#endif  // VELKOR_BENCH_TIMED_CASES_H_
