// SPDX-License-Identifier: MIT
// Many producers storing at once, while clients take, clear, switch
// recording and call back from a proxy entry point: frames must arrive as
// if each store had taken the lock itself.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/numbered_producers.h"
#include "support/recording.h"
#include "support/test_proxies.h"
#include "velkor.h"

namespace {

using velkor_test::NumberedProducers;
using velkor_test::storeText;

constexpr int kFramesEach = 4000;

// Takes until the producers are done, then once more; each frame taken goes
// to the producers' check. Returns the drops the takes counted. While
// `racing`, every few takes also clears the store or switches recording off
// and on again, so those calls meet producers in every phase of a store.
std::uint64_t takeUntilDone(NumberedProducers& producers, bool racing) {
  std::uint64_t dropped = 0;
  FrameList frames;
  for (unsigned take = 0; producers.producing(); ++take) {
    dropped += Velkor_takeFrames(frames);
    producers.receive(frames);
    if (!racing) continue;
    if (take % 7 == 3) Velkor_clearFrames();
    if (take % 7 == 5) {
      Velkor_enableStorage(false);
      Velkor_enableStorage(true);
    }
  }
  producers.join();
  dropped += Velkor_takeFrames(frames);
  producers.receive(frames);
  return dropped;
}

class ContendedIntake : public testing::TestWithParam<int> {};

// With a clear and a switch-off racing, frames may be lost (all of them,
// if the client is descheduled with recording off), but none comes twice
// or out of its producer's order; without them, every frame is taken or
// counted as dropped.
TEST_P(ContendedIntake, EveryFrameOnceInItsProducersOrder) {
  Velkor_enableStorage(true);
  {
    NumberedProducers racing(GetParam(), kFramesEach);
    takeUntilDone(racing, true);
  }
  Velkor_enableStorage(true);
  NumberedProducers producers(GetParam(), kFramesEach);
  const std::uint64_t dropped = takeUntilDone(producers, false);
  EXPECT_EQ(producers.received() + dropped, producers.stored());
}

// A store returns only once its frame is in the store: the producer that
// alone takes finds its own frame in every take that follows its store,
// unless that take counts drops.
TEST_P(ContendedIntake, AStoreReturnsWithItsFrameIn) {
  Velkor_enableStorage(true);
  NumberedProducers others(GetParam() - 1, kFramesEach);
  FrameList frames;
  int missing = 0;
  for (int i = 0; i < 2000 || others.producing(); ++i) {
    const std::string mine = "own " + std::to_string(i);
    storeText("P|S|" + mine);
    const std::uint64_t dropped = Velkor_takeFrames(frames);
    bool found = false;
    for (const std::string& frame : frames) found = found || frame == mine;
    FrameList theirs;
    for (std::string& frame : frames) {
      if (frame.rfind("own ", 0) != 0) theirs.push_back(frame);
    }
    others.receive(theirs);
    if (!found && dropped == 0) ++missing;
  }
  EXPECT_EQ(missing, 0);
}

INSTANTIATE_TEST_SUITE_P(Producers, ContendedIntake, testing::Values(8, 16),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// A store from inside a proxy entry point takes its frame in at once, and
// only its own: the thread holds the lock there, and no other producer's
// frame enters the store while the entry point runs.
TEST(ContendedIntake, AStoreInsideAProxyEntryPointTakesItsFrameInAtOnce) {
  ASSERT_TRUE(Velkor_Initialize(true, velkor_test::kTestProxy));
  TestProxyControl& proxy = velkor_test::controlOf(velkor_test::kTestProxy);
  std::atomic<int> checked{0};
  std::atomic<int> wrong{0};
  proxy.onCall = [&](const char* entryPoint) {
    if (std::string(entryPoint) != "getFrames") return;
    VelkorStatus before{};
    velkor_get_status(&before);
    storeText("P|S|inside");
    VelkorStatus after{};
    velkor_get_status(&after);
    // Only this thread takes frames in while it holds the lock, so exactly
    // its own frame is added. The drop count is no test of that: a producer
    // that found the store overflowed before the take emptied it may count
    // its drop now, without the lock.
    if (before.recording && !before.overflowed) {
      if (after.stored != before.stored + 1) ++wrong;
      ++checked;
    }
  };
  Velkor_enableStorage(true);
  // Forwarded takes: each empties the store and clears the overflow mark,
  // so that the store inside has room. On a loaded machine every take of a
  // round may come after the producers have filled the store again: then
  // another round.
  for (int round = 0; round < 20 && checked.load() == 0; ++round) {
    NumberedProducers producers(8, 10 * kFramesEach);
    FrameList frames;
    while (producers.producing()) Velkor_takeFrames(frames);
  }
  proxy.onCall = nullptr;
  EXPECT_GT(checked.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  Velkor_UnInitialize();
}

// A proxy entry point that reads and then clears the local frames through
// the library, while producers store flat out: the store it sees takes in
// no frame between its two calls, so none is lost; frames stored meanwhile
// come after the client call and reach the next one.
TEST(ContendedIntake, AProxyThatGetsThenClearsLosesNoFrame) {
  ASSERT_EQ(velkor_set_retention(VELKOR_MAX_CAPACITY, VELKOR_KEEP_FIRST), 0);
  ASSERT_TRUE(Velkor_Initialize(true, velkor_test::kTestProxy));
  TestProxyControl& proxy = velkor_test::controlOf(velkor_test::kTestProxy);
  FrameList received;
  proxy.onCall = [&](const char* entryPoint) {
    if (std::string(entryPoint) != "enableStorage") return;
    FrameList local;
    Velkor_getFrames(local);
    Velkor_clearFrames();
    received.insert(received.end(), local.begin(), local.end());
  };
  Velkor_enableStorage(true);
  {
    NumberedProducers producers(8, kFramesEach);
    while (producers.producing()) {
      Velkor_enableStorage(true);
      producers.receive(received);
      received.clear();
    }
    producers.join();
    Velkor_enableStorage(true);
    producers.receive(received);
    EXPECT_EQ(producers.received(), producers.stored());
  }
  proxy.onCall = nullptr;
  VelkorStatus status{};
  velkor_get_status(&status);
  EXPECT_EQ(status.dropped, 0u);
  Velkor_UnInitialize();
}

}  // namespace
