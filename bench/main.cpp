// SPDX-License-Identifier: MIT
// velkor_bench: the library next to its reference designs, case by case.
//
//   velkor_bench [--rounds=N] [--min-time=SECONDS] [--quick] [--verbose]
//                [Google Benchmark flags]
//
// Every round runs every case on every design (the designs' order turns
// from round to round), so that drifts of a shared machine's load hit all
// designs alike; the figures are the medians over the rounds, and only the
// ratios between designs of the same run mean anything. --quick is a smoke
// run: one short round.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "contended_latency.h"
#include "designs/design.h"
#include "heap_figures.h"
#include "producer_latency.h"
#include "summary.h"
#include "timed_cases.h"
#include "velkor_design.h"

namespace velkor_bench {
namespace {

struct Options {
  int rounds = 7;
  double minTime = 0.1;
  double latencySeconds = 2;  // case p, for each client
  int latencyRounds = 3;      // case p8, runs of each design
  bool verbose = false;
};

// Takes this program's own flags out of argv and leaves the rest to
// Google Benchmark.
Options takeOptions(int& argc, char** argv) {
  Options options;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--rounds=", 9) == 0) {
      options.rounds = std::max(1, std::atoi(arg + 9));
    } else if (std::strncmp(arg, "--min-time=", 11) == 0) {
      options.minTime = std::atof(arg + 11);
    } else if (std::strcmp(arg, "--quick") == 0) {
      options.rounds = 1;
      options.minTime = 0.005;
      options.latencySeconds = 0.1;
      options.latencyRounds = 1;
    } else if (std::strcmp(arg, "--verbose") == 0) {
      options.verbose = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return options;
}

std::vector<Slot> registerRounds(const std::vector<const Design*>& designs, const Options& options) {
  std::vector<Slot> slots;
  const std::vector<TimedCase>& cases = timedCases();
  for (int round = 1; round <= options.rounds; ++round) {
    for (std::size_t c = 0; c < cases.size(); ++c) {
      for (std::size_t k = 0; k < designs.size(); ++k) {
        const Design& design = *designs[(k + static_cast<std::size_t>(round)) % designs.size()];
        if (cases[c].needsThreadSafety && !design.threadSafe) continue;
        const std::string name = cases[c].name + "/" + design.name + "/round:" + std::to_string(round);
        const auto run = cases[c].run;
        benchmark::internal::Benchmark* const registered = benchmark::RegisterBenchmark(
            name.c_str(), [run, &design](benchmark::State& state) { run(state, design); });
        registered->UseManualTime()->Unit(benchmark::kNanosecond);
        // Cases that refill the store every iteration run a fixed count,
        // in proportion to the minimum time, so a round stays short.
        if (cases[c].refillsPerIteration) {
          registered->Iterations(
              std::max<benchmark::IterationCount>(2, std::llround(options.minTime * 1000)));
        } else {
          registered->MinTime(options.minTime);
        }
        slots.push_back({name, c, design.name, round});
      }
    }
  }
  return slots;
}

bool countingSeesLibrary(const HeapFigures& velkor) {
  // The library's store must show at least its frames' bytes, and a read
  // into a fresh list at least one allocation per frame; zero would mean
  // that libvelkor.so's allocations bypass the counting allocator.
  return velkor.fullStoreBytes >=
             static_cast<long long>(kReadFrames) * static_cast<long long>(kReadFrameSize) &&
         velkor.allocationsPerReadFreshList >= static_cast<double>(kReadFrames);
}

}  // namespace
}  // namespace velkor_bench

int main(int argc, char** argv) {
  using namespace velkor_bench;
  // A steady heap for every design: glibc otherwise gives memory back to the
  // system when a cleared store frees its frames at the top of the heap, and
  // moves its mmap threshold as blocks come and go, so the next timed batch
  // would pay page faults that depend on what ran before it.
  // Both calls come before any thread of the program starts.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);   // NOLINT(concurrency-mt-unsafe)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // NOLINT(concurrency-mt-unsafe): the largest glibc takes
  const Options options = takeOptions(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  const std::vector<const Design*> designs{&velkorDesign(),           &velkorCheckedStoreDesign(),
                                           &velkorKeepLatestDesign(), &floorDesign(),
                                           &handWrittenDesign(),      &peerDesign(),
                                           &peerBestDesign(),         &noLockDesign(),
                                           &ceilingDesign()};
  // Case g first: no design has created its store yet.
  const std::vector<HeapFigures> heap =
      measureHeap({&velkorDesign(), &floorDesign(), &handWrittenDesign(), &peerDesign(), &peerBestDesign()});
  const long long bareBytes = bareVectorBytes();
  if (!countingSeesLibrary(heap.front())) {
    std::cerr << "velkor_bench: the counting allocator does not see libvelkor.so's allocations\n";
    return 1;
  }

  RoundCollector collector(registerRounds(designs, options), options.verbose);
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  const std::vector<LatencyFigures> latency = measureProducerLatency(options.latencySeconds);
  const std::vector<ContendedLatency> contended =
      measureContendedLatency({{&velkorDesign(), true}, {&handWrittenDesign(), false}},
                              options.latencySeconds / 2, options.latencyRounds);

  std::vector<std::string> names(designs.size());
  std::transform(designs.begin(), designs.end(), names.begin(),
                 [](const Design* design) { return std::string(design->name); });
  printSummary(std::cout, collector, names, heap, bareBytes, options.rounds);
  printLatency(std::cout, latency);
  printContendedLatency(std::cout, contended);
  const bool accounted =
      std::all_of(latency.begin(), latency.end(), [](const LatencyFigures& f) { return accountedFor(f); }) &&
      std::all_of(contended.begin(), contended.end(),
                  [](const ContendedLatency& f) { return accountedFor(f); });
  return collector.failed() || !accounted ? 1 : 0;
}
