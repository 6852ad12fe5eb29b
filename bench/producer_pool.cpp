// SPDX-License-Identifier: MIT
#include "producer_pool.h"

#include <immintrin.h>

#include <chrono>

namespace velkor_bench {

// Runs a fixed group of threads through rounds of stores, coordinated by atomics instead of a
// lock. A change of round_ releases the producers, each of which adds one to finished_ after its
// stores, and runRound() spins until finished_ equals the thread count. The pool keeps references
// to the design and the record, so both must outlive it.
ProducerPool::ProducerPool(const Design& design, const Record& record, std::size_t threads,
                           std::size_t storesPerThread)
    : design_(design),
      record_(record),
      storesPerThread_(storesPerThread),
      times_(std::make_unique<ThreadTime[]>(threads)) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this, i] { produce(i); });
}

ProducerPool::~ProducerPool() {
  // Set before round_ moves, since a waiting producer looks at stopping_ only once it has seen a
  // new round.
  stopping_.store(true, std::memory_order_release);
  round_.fetch_add(1, std::memory_order_release);
  for (std::thread& thread : threads_) thread.join();
}

void ProducerPool::runRound() {
  // Reset before the release: a later reset could wipe out a producer that had already finished,
  // and the wait would never end.
  finished_.store(0, std::memory_order_relaxed);
  round_.fetch_add(1, std::memory_order_release);
  while (finished_.load(std::memory_order_acquire) != threads_.size()) _mm_pause();
}

std::vector<double> ProducerPool::threadSeconds() const {
  std::vector<double> seconds;
  seconds.reserve(threads_.size());
  for (std::size_t i = 0; i < threads_.size(); ++i) seconds.push_back(times_[i].seconds);
  return seconds;
}

void ProducerPool::produce(std::size_t index) {
  using Clock = std::chrono::steady_clock;
  // Starts at 0, not at the current round_, so a thread that gets going after the first release
  // still runs that round.
  unsigned seen = 0;
  const auto store = design_.store;
  const std::int32_t kind = record_.kind;
  const std::int32_t code = record_.code;
  const char* const data = record_.data();
  const std::int16_t length = record_.length();
  for (;;) {
    // Spin briefly, then yield: the machine may have fewer free cores than
    // producers, and a spinning waiter must not starve a working one.
    for (unsigned spins = 0; round_.load(std::memory_order_acquire) == seen; ++spins) {
      if (spins < 4096) {
        _mm_pause();
      } else {
        std::this_thread::yield();
      }
    }
    seen = round_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) return;
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < storesPerThread_; ++i) store(kind, code, data, length);
    times_[index].seconds += std::chrono::duration<double>(Clock::now() - start).count();
    finished_.fetch_add(1, std::memory_order_acq_rel);
  }
}

}  // namespace velkor_bench
