// SPDX-License-Identifier: MIT
// What the store hands out under contention, through velkor_take_records():
// a table of scenarios (a client call racing producers that store flat out,
// under each policy and capacity), each run with 1, 8 and 16 producers.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/recording.h"
#include "velkor.h"

namespace {

// What a client does between its takes while the producers store.
enum class Racing { kNothing, kClear, kGet, kSwitchOffOn, kCapacityChange };

struct Scenario {
  const char* name;
  int policy;
  std::uint32_t capacity;
  Racing racing;
  int framesEach;
};

// The calling thread's OS thread id, as a record names it.
std::uint64_t osThreadId() {
#if defined(_WIN32)
  return GetCurrentThreadId();
#else
  return static_cast<std::uint64_t>(syscall(SYS_gettid));
#endif
}

// Producers that store "P|S|<producer>:<index>" flat out, each noting its
// OS thread id.
class Producers {
 public:
  Producers(int count, int each) : ids_(static_cast<std::size_t>(count)), running_(count) {
    for (int p = 0; p < count; ++p) {
      threads_.emplace_back([this, p, each] {
        ids_[static_cast<std::size_t>(p)] = osThreadId();
        started_.fetch_add(1);
        for (int i = 0; i < each; ++i)
          velkor_test::storeText("P|S|" + std::to_string(p) + ":" + std::to_string(i));
        running_.fetch_sub(1);
      });
    }
    while (started_.load() < count) std::this_thread::yield();
  }
  ~Producers() { join(); }
  Producers(const Producers&) = delete;
  Producers& operator=(const Producers&) = delete;

  bool running() const { return running_.load() > 0; }
  void join() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  std::uint64_t id(std::size_t producer) const { return ids_[producer]; }

 private:
  std::vector<std::uint64_t> ids_;
  std::atomic<int> running_;
  std::atomic<int> started_{0};
  std::vector<std::thread> threads_;
};

// Checks each record as it comes, across takes.
class RecordCheck {
 public:
  RecordCheck(const Producers& producers, int count, int each)
      : producers_(producers),
        seen_(static_cast<std::size_t>(count), std::vector<bool>(static_cast<std::size_t>(each))),
        last_(static_cast<std::size_t>(count), -1),
        lastTime_(static_cast<std::size_t>(count), 0) {}

  // Takes once; returns the take's drop count.
  std::uint64_t take() {
    std::uint64_t droppedNow = 0;
    VelkorRecords* records = velkor_take_records(&droppedNow);
    EXPECT_NE(records, nullptr) << velkor_last_error();
    if (records == nullptr) return 0;
    takes_.push_back(Take{records->count == 0 ? 0 : records->records[0].sequence,
                          records->count == 0 ? 0 : records->records[records->count - 1].sequence,
                          records->count, droppedNow});
    for (std::size_t i = 0; i < records->count; ++i) check(records->records[i]);
    velkor_free_records(records);
    received_ += takes_.back().count;
    dropped_ += droppedNow;
    return droppedNow;
  }

  std::uint64_t received() const { return received_; }
  std::uint64_t dropped() const { return dropped_; }
  std::uint64_t lastSequence() const { return lastSequence_; }
  std::uint64_t firstSequence() const { return firstSequence_; }
  bool anyReceived() const { return anyReceived_; }

  // Where the drops fell between the takes' records: keep first drops the
  // frames after a take's kept ones, keep latest pushes out the oldest
  // (and drops a frame whose slot an older one was still being written
  // into, inside the window).
  void expectDropsBetweenRecords(int policy) const {
    std::uint64_t next = 0;
    for (const Take& one : takes_) {
      if (one.count == 0) {
        next += one.dropped;
        continue;
      }
      const std::uint64_t inside = one.last - one.first + 1 - one.count;
      if (policy == VELKOR_KEEP_FIRST) {
        EXPECT_EQ(one.first, next) << "a gap that no drop explains";
        EXPECT_EQ(inside, 0u) << "a gap inside one take";
        next = one.last + 1 + one.dropped;
      } else {
        // A frame dropped after the take's last kept one (its slot still
        // being written into) is counted by this take, its gap seen by the
        // next one.
        const std::uint64_t gaps = one.first - next + inside;
        EXPECT_LE(gaps, one.dropped) << "gaps that the drops do not explain";
        next = one.last + 1 + (one.dropped - std::min(gaps, one.dropped));
      }
    }
  }

 private:
  struct Take {
    std::uint64_t first;
    std::uint64_t last;
    std::size_t count;
    std::uint64_t dropped;
  };

  void check(const VelkorRecord& record) {
    const std::string text(record.data, record.length);
    const auto colon = text.find(':');
    ASSERT_NE(colon, std::string::npos) << text;
    const auto producer = static_cast<std::size_t>(std::stoi(text.substr(0, colon)));
    const int index = std::stoi(text.substr(colon + 1));
    ASSERT_LT(producer, seen_.size());
    ASSERT_FALSE(seen_[producer][static_cast<std::size_t>(index)]) << "handed out twice: " << text;
    seen_[producer][static_cast<std::size_t>(index)] = true;
    EXPECT_GT(index, last_[producer]) << "out of its producer's order: " << text;
    last_[producer] = index;
    EXPECT_EQ(record.thread, producers_.id(producer)) << text;
    EXPECT_GE(record.time_ns, lastTime_[producer]) << "time went back: " << text;
    lastTime_[producer] = record.time_ns;
    if (anyReceived_) {
      EXPECT_GT(record.sequence, lastSequence_) << text;
    } else {
      firstSequence_ = record.sequence;
    }
    anyReceived_ = true;
    lastSequence_ = record.sequence;
  }

  const Producers& producers_;
  std::vector<std::vector<bool>> seen_;
  std::vector<int> last_;
  std::vector<std::uint64_t> lastTime_;
  std::vector<Take> takes_;
  std::uint64_t received_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t lastSequence_ = 0;
  std::uint64_t firstSequence_ = 0;
  bool anyReceived_ = false;
};

void race(Racing racing, unsigned round, const Scenario& scenario) {
  switch (racing) {
    case Racing::kNothing:
      return;
    case Racing::kClear:
      if (round % 3 == 1) velkor_clear_frames();
      return;
    case Racing::kGet:
      velkor_free_frames(velkor_get_frames());
      return;
    case Racing::kSwitchOffOn:
      if (round % 3 == 1) {
        velkor_enable_storage(false);
        velkor_enable_storage(true);
      }
      return;
    case Racing::kCapacityChange:
      velkor_set_retention(round % 2 == 0 ? scenario.capacity : scenario.capacity / 3 + 1, scenario.policy);
      return;
  }
}

class Records : public testing::TestWithParam<std::tuple<Scenario, int>> {};

TEST_P(Records, EachOnceInOrderWithItsSequenceTimeAndThread) {
  const Scenario& scenario = std::get<0>(GetParam());
  const int producerCount = std::get<1>(GetParam());
  ASSERT_EQ(velkor_set_retention(scenario.capacity, scenario.policy), 0) << velkor_last_error();
  ASSERT_EQ(velkor_enable_storage(true), 0);
  Producers producers(producerCount, scenario.framesEach);
  RecordCheck check(producers, producerCount, scenario.framesEach);
  for (unsigned round = 0; producers.running(); ++round) {
    check.take();
    race(scenario.racing, round, scenario);
  }
  producers.join();
  check.take();

  const auto offered =
      static_cast<std::uint64_t>(producerCount) * static_cast<std::uint64_t>(scenario.framesEach);
  if (scenario.racing == Racing::kNothing || scenario.racing == Racing::kGet ||
      scenario.racing == Racing::kCapacityChange) {
    // Nothing discards frames: every one was handed out once or counted,
    // and the sequence numbers counted them all.
    EXPECT_EQ(check.received() + check.dropped(), offered);
    if (check.anyReceived()) {
      EXPECT_LT(check.lastSequence(), offered);
    }
    check.expectDropsBetweenRecords(scenario.policy);
  } else {
    EXPECT_LE(check.received() + check.dropped(), offered);
  }
  VelkorStatus status{};
  velkor_get_status(&status);
  EXPECT_EQ(status.stored, 0u);
}

const Scenario kScenarios[] = {
    {"TakesOnly", VELKOR_KEEP_FIRST, VELKOR_DEFAULT_CAPACITY, Racing::kNothing, 20000},
    {"TakesOnlyKeepLatest", VELKOR_KEEP_LATEST, VELKOR_DEFAULT_CAPACITY, Racing::kNothing, 20000},
    {"Clears", VELKOR_KEEP_FIRST, VELKOR_DEFAULT_CAPACITY, Racing::kClear, 20000},
    {"Gets", VELKOR_KEEP_FIRST, VELKOR_DEFAULT_CAPACITY, Racing::kGet, 20000},
    {"GetsKeepLatest", VELKOR_KEEP_LATEST, VELKOR_DEFAULT_CAPACITY, Racing::kGet, 20000},
    {"SwitchOffAndOn", VELKOR_KEEP_FIRST, VELKOR_DEFAULT_CAPACITY, Racing::kSwitchOffOn, 20000},
    {"KeepFirstCapacity1", VELKOR_KEEP_FIRST, 1, Racing::kNothing, 5000},
    {"KeepFirstCapacity7", VELKOR_KEEP_FIRST, 7, Racing::kNothing, 5000},
    {"KeepLatestCapacity1", VELKOR_KEEP_LATEST, 1, Racing::kNothing, 5000},
    {"KeepLatestCapacity7", VELKOR_KEEP_LATEST, 7, Racing::kNothing, 5000},
    {"CapacityChanges", VELKOR_KEEP_FIRST, 1000, Racing::kCapacityChange, 20000},
    {"CapacityChangesKeepLatest", VELKOR_KEEP_LATEST, 1000, Racing::kCapacityChange, 20000},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, Records,
                         testing::Combine(testing::ValuesIn(kScenarios), testing::Values(1, 8, 16)),
                         [](const testing::TestParamInfo<std::tuple<Scenario, int>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "Producers";
                         });

// A full store, no take until the producers are done: keep first hands out
// the first `capacity` frames offered, keep latest the latest ones, and
// the drop count is the rest.
class FullStore : public testing::TestWithParam<std::tuple<int, std::uint32_t, int>> {};

TEST_P(FullStore, KeepsTheWindowOfItsPolicy) {
  const auto [policy, capacity, producerCount] = GetParam();
  ASSERT_EQ(velkor_set_retention(capacity, policy), 0) << velkor_last_error();
  ASSERT_EQ(velkor_enable_storage(true), 0);
  const int each = static_cast<int>(capacity) * 2 + 100;
  {
    Producers producers(producerCount, each);
    producers.join();
    RecordCheck check(producers, producerCount, each);
    check.take();
    const auto offered = static_cast<std::uint64_t>(producerCount) * static_cast<std::uint64_t>(each);
    EXPECT_EQ(check.received() + check.dropped(), offered);
    if (policy == VELKOR_KEEP_FIRST) {
      EXPECT_EQ(check.received(), capacity);
      EXPECT_EQ(check.lastSequence(), capacity - 1);
    } else {
      // The latest window; a frame whose slot an older frame was still
      // being written into (its producer preempted for a whole round of
      // the slab) is dropped instead.
      EXPECT_LE(check.received(), capacity);
      EXPECT_GE(check.firstSequence(), offered - capacity);
      EXPECT_GT(check.received(), 0u);
    }
  }
  std::uint32_t inForce = 0;
  int policyInForce = -1;
  velkor_get_retention(&inForce, &policyInForce);
  EXPECT_EQ(inForce, capacity);
  EXPECT_EQ(policyInForce, policy);
}

INSTANTIATE_TEST_SUITE_P(Windows, FullStore,
                         testing::Combine(testing::Values(VELKOR_KEEP_FIRST, VELKOR_KEEP_LATEST),
                                          testing::Values(1u, 7u, 10000u), testing::Values(1, 8, 16)));

// Switch-off and clear are exact: a frame whose store returned before the
// call began is in the store (kept through a switch-off, gone after a
// clear), and one whose store began after the call returned is dropped
// (switch-off) or kept (clear).
TEST(ExactInstant, SwitchOffAndClearRacingAProducer) {
  ASSERT_EQ(velkor_set_retention(VELKOR_MAX_CAPACITY, VELKOR_KEEP_FIRST), 0);
  velkor_enable_storage(true);
  std::atomic<int> begun{-1};
  std::atomic<int> done{-1};
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    for (int i = 0; !stop.load(); ++i) {
      begun.store(i);
      velkor_test::storeText(std::to_string(i));
      done.store(i);
      // Paced, so that a take stays short in the sanitizer builds too.
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 100; ++round) {
    const bool clearing = round % 2 == 1;
    // A frame whose store began after the last round's take.
    const int start = done.load();
    while (done.load() < start + 2) std::this_thread::yield();
    const int returnedBefore = done.load();
    if (clearing) {
      velkor_clear_frames();
    } else {
      velkor_enable_storage(false);
    }
    const int begunAfter = begun.load();
    while (done.load() < begunAfter + 2) std::this_thread::yield();
    std::uint64_t dropped = 0;
    VelkorRecords* records = velkor_take_records(&dropped);
    ASSERT_NE(records, nullptr);
    bool before = false;
    bool after = false;
    for (std::size_t i = 0; i < records->count; ++i) {
      const int index = std::stoi(std::string(records->records[i].data, records->records[i].length));
      before = before || index == returnedBefore;
      after = after || index > begunAfter;
    }
    velkor_free_records(records);
    // A client descheduled for long lets the producer fill even this store:
    // then the round tells nothing.
    if (dropped != 0) {
      if (!clearing) velkor_enable_storage(true);
      continue;
    }
    if (clearing) {
      EXPECT_FALSE(before) << "a frame stored before the clear survived it, round " << round;
      EXPECT_TRUE(after) << "a frame stored after the clear was lost, round " << round;
    } else {
      EXPECT_TRUE(before) << "a frame stored before the switch-off was lost, round " << round;
      EXPECT_FALSE(after) << "a frame stored after the switch-off was kept, round " << round;
      velkor_enable_storage(true);
    }
  }
  stop.store(true);
  producer.join();
}

}  // namespace
