// SPDX-License-Identifier: MIT
// Case p: what one producer sees while a client polls. The producer stores
// case-a frames, as fast as it can and then paced at half what the takes
// empty, while a client takes every millisecond, once with
// Velkor_takeFrames() and once with velkor_take_frames(); every store is
// timed on its own.
#ifndef VELKOR_BENCH_PRODUCER_LATENCY_H_
#define VELKOR_BENCH_PRODUCER_LATENCY_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace velkor_bench {

struct LatencyFigures {
  std::string client;  // which take the client polls with
  std::string pace;    // how fast the producer stores
  double p50 = 0;      // ns per store, percentiles over every store
  double p99 = 0;
  double p999 = 0;
  double max = 0;
  std::uint64_t stores = 0;
  std::uint64_t received = 0;  // frames the client took
  std::uint64_t dropped = 0;   // frames the takes counted as dropped
};

// Runs both clients at both paces for `seconds` each: pairs of rows, the
// C++ take first.
std::vector<LatencyFigures> measureProducerLatency(double seconds);

// Every frame stored was received or counted as dropped.
bool accountedFor(const LatencyFigures& figures);

void printLatency(std::ostream& out, const std::vector<LatencyFigures>& figures);

}  // namespace velkor_bench

#endif  // VELKOR_BENCH_PRODUCER_LATENCY_H_
