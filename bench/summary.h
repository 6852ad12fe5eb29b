// SPDX-License-Identifier: MIT
// Collecting the runs of every round and printing the medians and the
// ratios that end the benchmark's output.
#ifndef VELKOR_BENCH_SUMMARY_H_
#define VELKOR_BENCH_SUMMARY_H_

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "heap_figures.h"
#include "timed_cases.h"

namespace velkor_bench {

// What one registered benchmark measures: the case, the design, the round.
struct Slot {
  std::string name;  // as registered
  std::size_t caseIndex;
  std::string design;
  int round;
};

// Keeps each run's time per operation, by case and design, and for the
// threaded cases each producer's own time per store. Prints the machine's
// description, then a short progress line per round on standard error; with
// `verbose`, also Google Benchmark's own line for every run.
class RoundCollector : public benchmark::ConsoleReporter {
 public:
  RoundCollector(std::vector<Slot> slots, bool verbose);

  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;

  bool failed() const { return failed_; }
  // Nanoseconds per operation, by round.
  const std::map<int, double>& times(std::size_t caseIndex, const std::string& design) const;
  // A counter of the threaded cases (kThreadCounter, kSlowestThreadCounter),
  // by round.
  const std::map<int, double>& counter(std::size_t caseIndex, const std::string& design,
                                       const std::string& name) const;

 private:
  using Key = std::pair<std::size_t, std::string>;

  std::map<std::string, Slot> slots_;
  bool verbose_;
  bool failed_ = false;
  int lastRound_ = 0;
  std::map<Key, std::map<int, double>> times_;
  std::map<std::pair<Key, std::string>, std::map<int, double>> counters_;
};

void printSummary(std::ostream& out, const RoundCollector& collector, const std::vector<std::string>& designs,
                  const std::vector<HeapFigures>& heap, long long bareBytes, int rounds);

}  // namespace velkor_bench

#endif  // VELKOR_BENCH_SUMMARY_H_
