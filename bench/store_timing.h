// SPDX-License-Identifier: MIT
// Timing single stores with the time-stamp counter, and the histogram of
// their times that the p cases report.
#ifndef VELKOR_BENCH_STORE_TIMING_H_
#define VELKOR_BENCH_STORE_TIMING_H_

#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace velkor_bench {

// Nanoseconds per time-stamp-counter tick, measured against the steady
// clock: reading the counter costs a few nanoseconds, the clock some twenty.
inline double nanosecondsPerTick() {
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  const unsigned long long ticks = __rdtsc();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double elapsed =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return elapsed / static_cast<double>(__rdtsc() - ticks);
}

// Store times in whole nanoseconds, one bucket each below kFine ns, and
// in whole microseconds above, up to kFine microseconds.
class Histogram {
 public:
  static constexpr std::size_t kFine = 1 << 16;
  static constexpr std::size_t kBuckets = 2 * kFine;

  void add(double nanoseconds) {
    const auto whole = static_cast<std::size_t>(nanoseconds);
    const std::size_t bucket = whole < kFine ? whole : kFine + std::min(whole / 1000, kFine - 1);
    ++counts_[bucket];
    max_ = std::max(max_, nanoseconds);
    ++total_;
  }

  double percentile(double fraction) const {
    const auto rank = static_cast<std::uint64_t>(fraction * static_cast<double>(total_));
    std::uint64_t seen = 0;
    for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
      seen += counts_[bucket];
      if (seen > rank)
        return bucket < kFine ? static_cast<double>(bucket) : static_cast<double>(bucket - kFine) * 1e3;
    }
    return max_;
  }
  void merge(const Histogram& other) {
    for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) counts_[bucket] += other.counts_[bucket];
    max_ = std::max(max_, other.max_);
    total_ += other.total_;
  }
  double max() const { return max_; }
  std::uint64_t total() const { return total_; }

 private:
  std::vector<std::uint64_t> counts_ = std::vector<std::uint64_t>(kBuckets, 0);
  double max_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace velkor_bench

#endif  // VELKOR_BENCH_STORE_TIMING_H_
