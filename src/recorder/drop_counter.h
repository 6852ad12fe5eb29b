// SPDX-License-Identifier: MIT
// The count of frames dropped for lack of room, kept without a lock.
#ifndef VELKOR_SRC_RECORDER_DROP_COUNTER_H_
#define VELKOR_SRC_RECORDER_DROP_COUNTER_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <numeric>

namespace velkor {

// Producers that offer frames to an overflowed store count them here without
// taking the recorder's lock. One shared counter would make every such
// producer fight for one cache line, so the count is spread over shards of a
// line each, and a thread picks its shard from the address of its own stack.
// The total only grows; readers take differences of it.
class DropCounter {
 public:
  void add() noexcept { shards_[shardOfThisThread()].value.fetch_add(1, std::memory_order_relaxed); }

  std::uint64_t total() const noexcept {
    return std::accumulate(shards_.begin(), shards_.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const Shard& shard) {
                             return sum + shard.value.load(std::memory_order_relaxed);
                           });
  }

 private:
  static constexpr std::size_t kShards = 32;
  // Two lines a shard: adjacent-line prefetching pairs lines.
  struct alignas(128) Shard {
    std::atomic<std::uint64_t> value{0};
  };

  // Threads' stacks lie megabytes apart, and a thread's calls stay within
  // the same 64 KiB of its stack; a multiplicative hash of that block number
  // spreads neighbouring stacks over the shards.
  static std::size_t shardOfThisThread() noexcept {
    const char probe = 0;
    const auto block = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&probe) >> 16);
    return static_cast<std::size_t>((block * 0x9E3779B97F4A7C15ULL) >> 59);  // top 5 bits: 32 shards
  }

  std::array<Shard, kShards> shards_{};
};

}  // namespace velkor

#endif  // VELKOR_SRC_RECORDER_DROP_COUNTER_H_
