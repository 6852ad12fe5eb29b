// SPDX-License-Identifier: MIT
// Velkor_takeFrames and the status: reading and emptying under one lock,
// and the count of frames dropped for lack of room.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/numbered_producers.h"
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
  Velkor_enableStorage(true);
  // 120000 in all: the store overflows now and then.
  velkor_test::NumberedProducers producers(4, 30000);
  std::uint64_t dropped = 0;
  FrameList frames;
  bool more = true;
  while (more) {
    more = producers.producing();  // one more take after the last producer is done
    dropped += Velkor_takeFrames(frames);
    producers.receive(frames);
  }
  producers.join();
  EXPECT_EQ(producers.received() + dropped, producers.stored())
      << producers.received() << " received, " << dropped << " dropped";
  EXPECT_EQ(status().dropped, 0u);
}

// The text of frame `sequence` of producer `producer`: no separator, so it
// is stored whole, and of lengths from inline to past the spare buffers'
// limit, so that buffers of every kind are reused and freed.
std::string numberedText(int producer, int sequence) {
  static const std::size_t kLengths[] = {12, 40, 120, 250, 300};
  std::string text = std::to_string(producer) + ":" + std::to_string(sequence) + ":";
  text.resize(kLengths[sequence % 5], static_cast<char>('a' + sequence % 26));
  return text;
}

// Producers race a client that takes into the same list (its buffers come
// back as spare buffers) and another that clears. A frame is received at
// most once, whole and in its producer's order; every frame stored after
// the last clear is received.
TEST(TakeFrames, ProducersRacingATakeAndAClearKeepEveryFrameWhole) {
  constexpr int kProducers = 2;
  constexpr int kWhileClearing = 20000;  // each, at least
  constexpr int kAfterClears = 2000;     // each; fewer than the store holds
  Velkor_enableStorage(true);
  std::atomic<int> stored[kProducers] = {};
  std::atomic<bool> clearsDone{false};
  std::atomic<int> paused{0};
  std::atomic<bool> lastClearDone{false};
  std::atomic<int> producing{kProducers};
  int firstAfterClears[kProducers] = {};
  std::thread clearer([&] {
    while (stored[0].load() < kWhileClearing || stored[1].load() < kWhileClearing) {
      Velkor_clearFrames();
      std::this_thread::yield();
    }
    // On a loaded machine the store may have filled up and overflowed since
    // the clear before (the taking client not scheduled in time), and then
    // drops frames until it is emptied. The last clear is made with the
    // producers paused, so that everything they store after it fits.
    clearsDone = true;
    while (paused.load() < kProducers) std::this_thread::yield();
    Velkor_clearFrames();
    lastClearDone = true;
  });
  std::vector<std::thread> producers;
  producers.reserve(kProducers);
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      int end = -1;
      for (int i = 0; end < 0 || i < end; ++i) {
        if (end < 0 && clearsDone.load()) {
          paused.fetch_add(1);
          while (!lastClearDone.load()) std::this_thread::yield();
          firstAfterClears[p] = i;
          end = i + kAfterClears;
        }
        const std::string text = numberedText(p, i);
        store(3, 0, text.data(), static_cast<std::int16_t>(text.size()));
        stored[p].store(i + 1);
      }
      producing.fetch_sub(1);
    });
  }
  std::vector<std::vector<bool>> received(kProducers);
  std::vector<int> last(kProducers, -1);
  FrameList frames;
  bool more = true;
  while (more) {
    more = producing.load() > 0;
    Velkor_takeFrames(frames);
    for (const std::string& frame : frames) {
      const auto colon = frame.find(':');
      ASSERT_NE(colon, std::string::npos) << frame;
      const int producer = std::stoi(frame.substr(0, colon));
      const int sequence = std::stoi(frame.substr(colon + 1));
      ASSERT_TRUE(producer >= 0 && producer < kProducers) << frame;
      ASSERT_EQ(frame, numberedText(producer, sequence)) << "a frame's bytes changed";
      std::vector<bool>& seen = received[producer];
      if (seen.size() <= static_cast<std::size_t>(sequence)) seen.resize(sequence + 1, false);
      ASSERT_FALSE(seen[sequence]) << "received twice: " << frame;
      seen[sequence] = true;
      ASSERT_GT(sequence, last[producer]) << "out of order: " << frame;
      last[producer] = sequence;
    }
  }
  clearer.join();
  for (std::thread& producer : producers) producer.join();
  for (int p = 0; p < kProducers; ++p) {
    const std::vector<bool>& seen = received[p];
    int missing = 0;
    for (int i = firstAfterClears[p]; i < firstAfterClears[p] + kAfterClears; ++i) {
      if (static_cast<std::size_t>(i) >= seen.size() || !seen[i]) ++missing;
    }
    EXPECT_EQ(missing, 0) << "producer " << p << ": frames stored after the last clear went missing";
  }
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

// A frame that a proxy entry point records during a forwarded take lands in
// the store before the hand-over, and both faces hand it out, in the same
// place.
FrameList takeThroughCpp() {
  FrameList frames;
  Velkor_takeFrames(frames);
  return frames;
}

FrameList takeThroughC() {
  VelkorFrames* block = velkor_take_frames(nullptr);
  FrameList frames;
  if (block == nullptr) {
    ADD_FAILURE() << "velkor_take_frames failed";
    return frames;
  }
  for (std::size_t i = 0; i < block->count; ++i)
    frames.emplace_back(block->frames[i].data, block->frames[i].length);
  velkor_free_frames(block);
  return frames;
}

struct RecordingEntryPoint {
  const char* entryPoint;
  FrameList handedOut;
};

class RecordingDuringATake : public ForwardedTake, public testing::WithParamInterface<RecordingEntryPoint> {};

TEST_P(RecordingDuringATake, BothFacesHandOutTheFrame) {
  proxy->entries = {{"p1"}};
  const std::string entryPoint = GetParam().entryPoint;
  proxy->onCall = [&entryPoint](const char* called) {
    if (entryPoint == called) storeText("recorded by " + entryPoint);
  };
  for (FrameList (*take)() : {takeThroughCpp, takeThroughC}) {
    EXPECT_EQ(take(), GetParam().handedOut) << (take == takeThroughC ? "C take" : "C++ take");
    EXPECT_EQ(status().stored, 0u);
  }
  proxy->onCall = nullptr;
  EXPECT_EQ(proxy->clearCalls, 2);
}

INSTANTIATE_TEST_SUITE_P(
    EntryPoints, RecordingDuringATake,
    testing::Values(RecordingEntryPoint{"getFrames", {"recorded by getFrames", "p1"}},
                    RecordingEntryPoint{"DestroyFramesPtr", {"p1", "recorded by DestroyFramesPtr"}},
                    RecordingEntryPoint{"clearFrames", {"p1", "recorded by clearFrames"}}),
    [](const testing::TestParamInfo<RecordingEntryPoint>& info) {
      return std::string(info.param.entryPoint);
    });

// A take made by the proxy's getFrames (it acts locally) empties the store
// in the middle of the forwarded read: the outer take still hands out the
// proxy's strings whole, through both faces (the C take sizes its block by
// them).
TEST_F(ForwardedTake, ATakeInsideTheForwardedReadLeavesTheOuterTakeWhole) {
  // More bytes than the C take's block has room for ahead of the lock.
  const FrameList expected(20, std::string(1000, 'x'));
  proxy->entries.clear();
  for (const std::string& text : expected) proxy->entries.push_back({text});
  proxy->onCall = [](const char* called) {
    if (std::string(called) == "getFrames") velkor_free_frames(velkor_take_frames(nullptr));
  };
  static const struct {
    const char* face;
    FrameList (*take)();
  } kFaces[] = {{"C++ take", takeThroughCpp}, {"C take", takeThroughC}};
  for (const auto& face : kFaces) {
    storeText("local, replaced by the forwarded read");
    EXPECT_EQ(face.take(), expected) << face.face;
  }
  proxy->onCall = nullptr;
}

}  // namespace
