// A fixed set of producer threads that store the same record in rounds,
// so that case f times only the stores: the threads are started once, wait
// spinning between rounds, and every round starts them all at once.
#ifndef VELKOR_BENCH_PRODUCER_POOL_H_
#define VELKOR_BENCH_PRODUCER_POOL_H_

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "designs/design.h"
#include "records.h"

namespace velkor_bench {

class ProducerPool {
 public:
  ProducerPool(const Design& design, const Record& record, std::size_t threads,
               std::size_t storesPerThread);
  ~ProducerPool();
  ProducerPool(const ProducerPool&) = delete;
  ProducerPool& operator=(const ProducerPool&) = delete;

  // Releases every producer for one round and returns when all are done.
  void runRound();

 private:
  void produce();

  const Design& design_;
  const Record& record_;
  const std::size_t storesPerThread_;
  std::atomic<unsigned> round_{0};
  std::atomic<std::size_t> finished_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace velkor_bench

#endif  // VELKOR_BENCH_PRODUCER_POOL_H_
