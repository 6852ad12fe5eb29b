// SPDX-License-Identifier: MIT
// Pinning the calling thread to one CPU of the process's set, for its scope.
#ifndef VELKOR_BENCH_PINNED_TO_H_
#define VELKOR_BENCH_PINNED_TO_H_

#include <pthread.h>
#include <sched.h>

namespace velkor_bench {

// The producer and the client each run on a CPU of their own, the same
// two in every run (the last two this process may use, away from the CPUs
// that interrupts and other work favour), so that the runs differ only in
// the take: where the scheduler places the two threads moves the figures
// more than the take does. Left to the scheduler with fewer than three CPUs.
class PinnedTo {
 public:
  // `fromLast` 0 is the last CPU of the process's set, 1 the one before.
  explicit PinnedTo(int fromLast) {
    if (pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_) != 0 || CPU_COUNT(&saved_) < 3) return;
    int cpu = CPU_SETSIZE - 1;
    for (int skipped = -1; cpu >= 0; --cpu) {
      if (CPU_ISSET(cpu, &saved_) && ++skipped == fromLast) break;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pinned_ = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
  }
  ~PinnedTo() {
    if (pinned_) pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
  }
  PinnedTo(const PinnedTo&) = delete;
  PinnedTo& operator=(const PinnedTo&) = delete;

 private:
  cpu_set_t saved_{};
  bool pinned_ = false;
};

}  // namespace velkor_bench

#endif  // VELKOR_BENCH_PINNED_TO_H_
