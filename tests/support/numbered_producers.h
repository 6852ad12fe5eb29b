// SPDX-License-Identifier: MIT
// Producer threads that store numbered frames, and the check of what a
// client receives of them: the lossless tests' fixture.
#ifndef VELKOR_TESTS_SUPPORT_NUMBERED_PRODUCERS_H_
#define VELKOR_TESTS_SUPPORT_NUMBERED_PRODUCERS_H_

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "support/recording.h"
#include "velkor.h"

namespace velkor_test {

// Starts `producers` threads, each storing `each` frames "P|S|<producer>:
// <sequence>" (kept as "<producer>:<sequence>"). receive() checks the
// frames a client took: each received once, each producer's in its own
// order; a frame that breaks this fails the test.
class NumberedProducers {
 public:
  NumberedProducers(int producers, int each)
      : each_(each),
        producing_(producers),
        received_(static_cast<std::size_t>(producers),
                  std::vector<bool>(static_cast<std::size_t>(each), false)),
        last_(static_cast<std::size_t>(producers), -1) {
    threads_.reserve(static_cast<std::size_t>(producers));
    for (int p = 0; p < producers; ++p) {
      threads_.emplace_back([this, p] {
        for (int i = 0; i < each_; ++i) storeText("P|S|" + std::to_string(p) + ":" + std::to_string(i));
        producing_.fetch_sub(1);
      });
    }
  }
  ~NumberedProducers() { join(); }
  NumberedProducers(const NumberedProducers&) = delete;
  NumberedProducers& operator=(const NumberedProducers&) = delete;

  bool producing() const { return producing_.load() > 0; }
  void join() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  void receive(const FrameList& frames) {
    for (const std::string& frame : frames) {
      const auto colon = frame.find(':');
      ASSERT_NE(colon, std::string::npos) << frame;
      const auto producer = static_cast<std::size_t>(std::stoi(frame.substr(0, colon)));
      const int sequence = std::stoi(frame.substr(colon + 1));
      ASSERT_FALSE(received_[producer][static_cast<std::size_t>(sequence)]) << "received twice: " << frame;
      received_[producer][static_cast<std::size_t>(sequence)] = true;
      EXPECT_GT(sequence, last_[producer]) << "out of order: " << frame;
      last_[producer] = sequence;
      ++count_;
    }
  }

  std::size_t received() const { return count_; }
  std::size_t stored() const { return threads_.size() * static_cast<std::size_t>(each_); }

 private:
  const int each_;
  std::atomic<int> producing_;
  std::vector<std::vector<bool>> received_;
  std::vector<int> last_;
  std::size_t count_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace velkor_test

#endif  // VELKOR_TESTS_SUPPORT_NUMBERED_PRODUCERS_H_
