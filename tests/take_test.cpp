// Velkor_takeFrames and the status: reading and emptying under one lock,
// and the count of frames dropped for lack of room.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/recording.h"
#include "support/test_proxies.h"
#include "velkor.h"

namespace {

using velkor_test::controlOf;
using velkor_test::currentFrames;
using velkor_test::kCapacity;
using velkor_test::kTestProxy;
using velkor_test::storeNumbered;
using velkor_test::storeText;

VelkorStatus status() {
  VelkorStatus now{};
  velkor_get_status(&now);
  return now;
}

TEST(TakeFrames, HandsOverEverythingInOrderAndEmptiesTheStore) {
  Velkor_enableStorage(true);
  storeNumbered(3);
  FrameList frames{"earlier content"};
  EXPECT_EQ(Velkor_takeFrames(frames), 0u);
  EXPECT_EQ(frames, (FrameList{"frame 0", "frame 1", "frame 2"}));
  EXPECT_TRUE(currentFrames().empty());
  EXPECT_EQ(status().stored, 0u);
  EXPECT_TRUE(status().recording) << "a take leaves the switch alone";
  storeText("after");
  EXPECT_EQ(currentFrames(), FrameList{"after"});
}

// Producers store numbered frames while a client takes in a loop: every
// frame is either received exactly once or counted as dropped, none is
// missing, and each producer's frames arrive in its own order. (A client
// that read with getFrames and then cleared would lose the frames stored in
// between, and fail here.)
TEST(TakeFrames, ClientTakingInALoopLosesNothing) {
  constexpr int kProducers = 4;
  constexpr int kEach = 30000;  // 120000 in all: the store overflows now and then
  Velkor_enableStorage(true);
  std::atomic<int> producing{kProducers};
  std::vector<std::thread> producers;
  producers.reserve(kProducers);
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, &producing] {
      for (int i = 0; i < kEach; ++i) storeText("P|S|" + std::to_string(p) + ":" + std::to_string(i));
      producing.fetch_sub(1);
    });
  }
  std::vector<std::vector<bool>> received(kProducers, std::vector<bool>(kEach, false));
  std::vector<int> last(kProducers, -1);
  std::uint64_t dropped = 0;
  std::size_t count = 0;
  FrameList frames;
  bool more = true;
  while (more) {
    more = producing.load() > 0;  // one more take after the last producer is done
    dropped += Velkor_takeFrames(frames);
    for (const std::string& frame : frames) {
      const auto colon = frame.find(':');
      ASSERT_NE(colon, std::string::npos) << frame;
      const int producer = std::stoi(frame.substr(0, colon));
      const int sequence = std::stoi(frame.substr(colon + 1));
      ASSERT_FALSE(received[producer][sequence]) << "received twice: " << frame;
      received[producer][sequence] = true;
      EXPECT_GT(sequence, last[producer]) << "out of order: " << frame;
      last[producer] = sequence;
      ++count;
    }
  }
  for (std::thread& producer : producers) producer.join();
  EXPECT_EQ(count + dropped, static_cast<std::size_t>(kProducers) * kEach)
      << count << " received, " << dropped << " dropped";
  EXPECT_EQ(status().dropped, 0u);
}

struct Boundary {
  const char* name;
  std::size_t pastFull;   // frames offered once 10000 are stored, recording on
  std::size_t whileOff;   // then frames offered with recording off
  std::size_t badInput;   // then bad records offered, recording on
  std::uint64_t dropped;  // the count expected
};

class DropCount : public testing::TestWithParam<Boundary> {};

TEST_P(DropCount, CountsFramesRefusedForLackOfRoomOnly) {
  const Boundary& boundary = GetParam();
  Velkor_enableStorage(true);
  storeNumbered(kCapacity);
  EXPECT_EQ(status().dropped, 0u);
  storeNumbered(boundary.pastFull, kCapacity);
  Velkor_enableStorage(false);
  storeNumbered(boundary.whileOff);
  Velkor_enableStorage(true);
  for (std::size_t i = 0; i < boundary.badInput; ++i) {
    store(3, 0, "abc", -1);
    store(3, 0, nullptr, 3);
  }
  const VelkorStatus before = status();
  EXPECT_EQ(before.dropped, boundary.dropped);
  EXPECT_EQ(before.stored, kCapacity);
  EXPECT_EQ(before.capacity, kCapacity);
  EXPECT_EQ(before.overflowed, boundary.pastFull > 0);

  FrameList frames;
  EXPECT_EQ(Velkor_takeFrames(frames), boundary.dropped);
  EXPECT_EQ(frames.size(), kCapacity);
  EXPECT_EQ(frames.back(), "frame 9999");
  const VelkorStatus after = status();
  EXPECT_EQ(after.dropped, 0u);
  EXPECT_FALSE(after.overflowed);
  EXPECT_EQ(Velkor_takeFrames(frames), 0u);
}

INSTANTIATE_TEST_SUITE_P(Limit, DropCount,
                         testing::Values(Boundary{"FullOnly", 0, 0, 0, 0},
                                         Boundary{"OnePastFull", 1, 0, 0, 1},
                                         Boundary{"ManyPastFull", 250, 0, 0, 250},
                                         Boundary{"OffAndBadInputNotCounted", 7, 40, 5, 7}),
                         [](const testing::TestParamInfo<Boundary>& info) {
                           return std::string(info.param.name);
                         });

TEST(DropCount, ClearResetsItWithTheOverflowMark) {
  Velkor_enableStorage(true);
  storeNumbered(kCapacity + 3);
  EXPECT_EQ(status().dropped, 3u);
  Velkor_clearFrames();
  EXPECT_EQ(status().dropped, 0u);
  EXPECT_FALSE(status().overflowed);
  storeText("kept");
  EXPECT_EQ(currentFrames(), FrameList{"kept"});
}

TEST(Status, TellsTheSwitchesAndTheBinding) {
  VelkorStatus fresh = status();
  EXPECT_EQ(fresh.stored, 0u);
  EXPECT_EQ(fresh.capacity, kCapacity);
  EXPECT_FALSE(fresh.recording || fresh.overflowed || fresh.forwarding || fresh.proxy_loaded ||
               fresh.proxy_ready);

  EXPECT_FALSE(Velkor_Initialize(true, velkor_test::kIncompleteProxy));
  VelkorStatus incomplete = status();
  EXPECT_TRUE(incomplete.forwarding);
  EXPECT_TRUE(incomplete.proxy_loaded);
  EXPECT_FALSE(incomplete.proxy_ready);
  velkor_get_status(nullptr);  // does nothing
}

class ForwardedTake : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Velkor_Initialize(true, kTestProxy));
    proxy = &controlOf(kTestProxy);
    Velkor_enableStorage(true);
    storeText("local, replaced by the forwarded read");
  }
  TestProxyControl* proxy = nullptr;
};

TEST_F(ForwardedTake, ReadsTheProxyThenClearsBothSides) {
  proxy->entries = {{"p1"}, {"", true}, {"p2"}};
  FrameList frames{"stale"};
  EXPECT_EQ(Velkor_takeFrames(frames), 0u);
  EXPECT_EQ(frames, (FrameList{"p1", "p2"}));
  EXPECT_EQ(proxy->destroyCalls, 1);
  EXPECT_EQ(proxy->lastDestroyCount, 3);
  EXPECT_EQ(proxy->liveLists, 0);
  EXPECT_EQ(proxy->clearCalls, 1);
  EXPECT_EQ(status().stored, 0u) << "the proxy's strings do not stay in the store";
}

TEST_F(ForwardedTake, ProxyFailureLeavesTheListAndClearsNothing) {
  proxy->entries = {{"p1"}};
  proxy->throwFromGetFrames = true;
  FrameList frames{"kept"};
  EXPECT_THROW(Velkor_takeFrames(frames), std::runtime_error);
  EXPECT_EQ(frames, FrameList{"kept"});
  EXPECT_EQ(proxy->clearCalls, 0);
  EXPECT_EQ(proxy->liveLists, 0);
  // The local frames went, as a forwarded read always discards them.
  Velkor_Initialize(false, nullptr);
  EXPECT_TRUE(currentFrames().empty());
}

// A frame that the proxy records from its clearFrames is handed out by
// either take, not lost.
TEST_F(ForwardedTake, BothFacesHandOutAFrameRecordedByTheForwardedClear) {
  proxy->entries = {{"p1"}};
  proxy->onCall = [](const char* entryPoint) {
    if (std::string(entryPoint) == "clearFrames") storeText("recorded by clearFrames");
  };
  const FrameList expected{"p1", "recorded by clearFrames"};
  FrameList frames;
  Velkor_takeFrames(frames);
  EXPECT_EQ(frames, expected) << "C++ take";

  std::uint64_t dropped = 1;
  VelkorFrames* block = velkor_take_frames(&dropped);
  ASSERT_NE(block, nullptr);
  FrameList fromC;
  for (std::size_t i = 0; i < block->count; ++i)
    fromC.emplace_back(block->frames[i].data, block->frames[i].length);
  velkor_free_frames(block);
  EXPECT_EQ(fromC, expected) << "C take";
  EXPECT_EQ(dropped, 0u);
  proxy->onCall = nullptr;
  EXPECT_EQ(status().stored, 0u);
}

}  // namespace
