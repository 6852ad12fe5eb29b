// SPDX-License-Identifier: MIT
// Case p8: what each of 8 contending producers sees while a client takes
// every millisecond, for velkor and the hand-written design; every store is
// timed on its own.
#ifndef VELKOR_BENCH_CONTENDED_LATENCY_H_
#define VELKOR_BENCH_CONTENDED_LATENCY_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "designs/design.h"

namespace velkor_bench {

struct ContendedLatency {
  std::string design;
  double pace = 0;  // stores a second of each producer; 0: flat out
  double p50 = 0;   // ns per store, percentiles over the stores of all producers
  double p99 = 0;
  double p999 = 0;
  double max = 0;
  std::uint64_t stores = 0;
  std::uint64_t received = 0;  // frames the client took
  std::uint64_t dropped = 0;   // drops the takes counted (0 for a design that counts none)
  bool countsDrops = false;
};

struct ContendedDesign {
  const Design* design;
  bool countsDrops;  // its take returns the drops since the last one
};

// Flat out, then paced: runs each design `rounds` times, the designs
// interleaved, for `seconds` a run; the percentiles are over the stores of
// all of a design's runs at one pace. Rows in groups of one pace.
std::vector<ContendedLatency> measureContendedLatency(const std::vector<ContendedDesign>& designs,
                                                      double seconds, int rounds);

// Every frame stored was received or counted as dropped; for a design that
// counts no drops, every frame was received.
bool accountedFor(const ContendedLatency& figures);

void printContendedLatency(std::ostream& out, const std::vector<ContendedLatency>& figures);

}  // namespace velkor_bench

#endif  // VELKOR_BENCH_CONTENDED_LATENCY_H_
