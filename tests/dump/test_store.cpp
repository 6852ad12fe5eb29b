// SPDX-License-Identifier: MIT
#include "test_store.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "recorder/store_snapshot.h"

namespace velkor_test {
namespace {

constexpr std::uint32_t kSlots = 20000;
constexpr std::size_t kArenaBytes = std::size_t{8} * 1024 * 1024;

velkor::SnapshotFrame frames[kSlots];
char arena[kArenaBytes];
std::size_t arenaUsed = 0;
std::uint64_t nextSequence = 1;
std::atomic<std::uint32_t> published{0};
std::mutex adding;

std::atomic<std::uint64_t> dropped{0};
std::atomic<bool> recording{true};
std::atomic<bool> overflowed{false};
std::atomic<int> policy{0};
std::atomic<std::uint64_t> leftOut{0};

void append(std::uint64_t sequence, std::uint64_t time_ns, std::uint64_t thread, const std::string& data,
            std::uint32_t length) {
  const std::uint32_t slot = published.load();
  if (slot == kSlots || arenaUsed + length > kArenaBytes) std::abort();
  char* const bytes = arena + arenaUsed;
  for (std::uint32_t i = 0; i < length; ++i) bytes[i] = data.empty() ? 'x' : data[i % data.size()];
  arenaUsed += length;
  frames[slot] = velkor::SnapshotFrame{sequence, time_ns, thread, bytes, length};
  published.store(slot + 1, std::memory_order_release);
}

}  // namespace

void testStoreAdd(const std::string& data) {
  const std::lock_guard<std::mutex> hold(adding);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t time_ns =
      static_cast<std::uint64_t>(now.tv_sec) * 1000000000U + static_cast<std::uint64_t>(now.tv_nsec);
  append(nextSequence++, time_ns, static_cast<std::uint64_t>(syscall(SYS_gettid)), data,
         static_cast<std::uint32_t>(data.size()));
}

void testStoreAddWith(std::uint64_t sequence, std::uint64_t time_ns, std::uint64_t thread,
                      const std::string& data, std::uint32_t length) {
  const std::lock_guard<std::mutex> hold(adding);
  append(sequence, time_ns, thread, data, length);
}

void testStoreSetCounts(const TestStoreCounts& counts) {
  dropped.store(counts.dropped);
  recording.store(counts.recording);
  overflowed.store(counts.overflowed);
  policy.store(counts.policy);
  leftOut.store(counts.left_out);
}

std::uint32_t testStoreSize() { return published.load(); }

}  // namespace velkor_test

namespace velkor {

SnapshotCounts visitStoredFrames(SnapshotVisitor visit, void* context) noexcept {
  using namespace velkor_test;
  const std::uint32_t count = published.load(std::memory_order_acquire);
  for (std::uint32_t i = 0; i < count; ++i)
    if (!visit(frames[i], context)) break;
  SnapshotCounts counts{};
  counts.left_out = leftOut.load();
  counts.stored = count + static_cast<std::uint32_t>(counts.left_out);
  counts.capacity = 10000;
  counts.dropped = dropped.load();
  counts.recording = recording.load();
  counts.overflowed = overflowed.load();
  counts.policy = policy.load();
  return counts;
}

}  // namespace velkor
