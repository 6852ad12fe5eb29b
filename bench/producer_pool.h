// SPDX-License-Identifier: MIT
// A fixed set of producer threads that store the same record in rounds,
// so that cases f, d8 and o8 time only the stores: the threads are started
// once, wait spinning between rounds, and every round starts them all at
// once. Each thread also times its own stores.
#ifndef VELKOR_BENCH_PRODUCER_POOL_H_
#define VELKOR_BENCH_PRODUCER_POOL_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "designs/design.h"
#include "records.h"

namespace velkor_bench {

class ProducerPool {
 public:
  ProducerPool(const Design& design, const Record& record, std::size_t threads, std::size_t storesPerThread);
  ~ProducerPool();
  ProducerPool(const ProducerPool&) = delete;
  ProducerPool& operator=(const ProducerPool&) = delete;

  // Releases every producer for one round and returns when all are done.
  void runRound();

  // Each thread's own time in its stores, summed over the rounds so far, in
  // seconds: what one producer sees, apart from the waits of a round.
  std::vector<double> threadSeconds() const;

 private:
  // Written by its thread only, read once the round is over; a line each,
  // so the threads share nothing while they store.
  struct alignas(64) ThreadTime {
    double seconds = 0;
  };

  void produce(std::size_t index);

  const Design& design_;
  const Record& record_;
  const std::size_t storesPerThread_;
  std::unique_ptr<ThreadTime[]> times_;
  std::atomic<unsigned> round_{0};
  std::atomic<std::size_t> finished_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace velkor_bench

#endif  // VELKOR_BENCH_PRODUCER_POOL_H_
