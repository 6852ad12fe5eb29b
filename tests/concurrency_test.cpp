// SPDX-License-Identifier: MIT
// Producers and clients on many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/recording.h"
#include "velkor.h"

namespace {

constexpr int kProducers = 8;
constexpr int kFramesEach = 1000;  // 8000 in all: below the limit

// Checks that every frame is one a producer wrote, whole, and that each
// producer's frames appear in its own order without gaps; returns how many
// frames each producer has.
std::vector<int> checkOrder(const FrameList& frames) {
  std::vector<int> seen(kProducers, 0);
  for (const std::string& frame : frames) {
    // Three fields: the stored text is the sequence number alone, so
    // producers write "<producer>:<sequence>" as the third field.
    const auto colon = frame.find(':');
    if (colon == std::string::npos) {
      ADD_FAILURE() << "torn or foreign frame: " << frame;
      continue;
    }
    const int producer = std::stoi(frame.substr(0, colon));
    const int sequence = std::stoi(frame.substr(colon + 1));
    EXPECT_EQ(frame, std::to_string(producer) + ":" + std::to_string(sequence));
    if (producer < 0 || producer >= kProducers) {
      ADD_FAILURE() << "unknown producer in " << frame;
      continue;
    }
    EXPECT_EQ(sequence, seen[producer]) << "out of order for producer " << producer;
    seen[producer] = sequence + 1;
  }
  return seen;
}

TEST(Concurrency, ProducersLoseNothingAndKeepTheirOrder) {
  Velkor_enableStorage(true);
  std::atomic<bool> producing{true};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    FrameList frames;
    while (producing.load()) {
      Velkor_getFrames(frames);
      checkOrder(frames);
      reads.fetch_add(1);
    }
  });

  std::vector<std::thread> producers;
  producers.reserve(kProducers);
  for (int p = 0; p < kProducers; ++p) {
    // The producers start once the reader has read once, so that its reads
    // overlap theirs even on a loaded machine that schedules it late.
    producers.emplace_back([p, &reads] {
      while (reads.load() == 0) std::this_thread::yield();
      for (int i = 0; i < kFramesEach; ++i) {
        const std::string record = "SRC|T|" + std::to_string(p) + ":" + std::to_string(i);
        store(velkor_test::kFrameKind, 0, record.data(), static_cast<std::int16_t>(record.size()));
        store(1, 1, record.data(), static_cast<std::int16_t>(record.size()));  // not a frame
      }
    });
  }
  for (std::thread& producer : producers) producer.join();
  producing = false;
  reader.join();

  const FrameList frames = velkor_test::currentFrames();
  EXPECT_EQ(frames.size(), static_cast<std::size_t>(kProducers * kFramesEach));
  const std::vector<int> counts = checkOrder(frames);
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(counts[p], kFramesEach) << "producer " << p;
}

// A producer stores frames without pause while a client switches the store
// from dropping to keeping (recording switched on, or an overflowed store
// cleared) and then tells the producer so: the producer's next frame after
// it has heard must be kept, whatever it saw before. Producers do not wait
// for a clear, so the noise of a round stays below the capacity: noise
// stored while the clear runs is kept, and must leave room for the marker.
// A round in which the store was full before the marker all the same (the
// client was not scheduled for some 10000 stores, as on a loaded machine)
// says nothing, as the marker then finds no room: it is run again, up to 10
// times as many.
struct SwitchToKeeping {
  const char* name;
  void (*makeDropping)();
  void (*makeKeeping)();
};

class FrameAfterTheSwitch : public testing::TestWithParam<SwitchToKeeping> {};

TEST_P(FrameAfterTheSwitch, IsKept) {
  constexpr int kRounds = 100;
  int conclusive = 0;
  for (int round = 0; conclusive < kRounds && round < 10 * kRounds; ++round) {
    GetParam().makeDropping();
    std::atomic<bool> told{false};
    const std::string marker = "marker " + std::to_string(round);
    std::thread producer([&] {
      const std::string noise = "noise";
      for (int n = 0; !told.load(std::memory_order_acquire); ++n) {
        if (n < static_cast<int>(velkor_test::kCapacity) - 1) velkor_test::storeText(noise);
      }
      velkor_test::storeText(marker);
    });
    GetParam().makeKeeping();
    told.store(true, std::memory_order_release);
    producer.join();
    FrameList frames;
    Velkor_takeFrames(frames);
    ASSERT_FALSE(frames.empty()) << "round " << round;
    if (frames.size() == velkor_test::kCapacity && frames.back() != marker) continue;  // no room left
    ASSERT_EQ(frames.back(), marker) << "round " << round;
    ++conclusive;
  }
  EXPECT_EQ(conclusive, kRounds) << "too many rounds in which the store was full before the marker";
}

INSTANTIATE_TEST_SUITE_P(
    Switches, FrameAfterTheSwitch,
    testing::Values(SwitchToKeeping{"RecordingSwitchedOn", [] { Velkor_enableStorage(false); },
                                    [] { Velkor_enableStorage(true); }},
                    SwitchToKeeping{"OverflowedStoreCleared",
                                    [] {
                                      Velkor_enableStorage(true);
                                      velkor_test::storeNumbered(velkor_test::kCapacity + 1);
                                    },
                                    [] { Velkor_clearFrames(); }}),
    [](const testing::TestParamInfo<SwitchToKeeping>& info) { return std::string(info.param.name); });

}  // namespace
