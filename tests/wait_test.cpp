// SPDX-License-Identifier: MIT
// velkor_wait_frames: when a wait returns and with what, several waiters at
// once, and a client that waits and takes instead of polling. The call after
// shutdown is checked by the exit host (exit_host/exit_host.cpp).
//
// No case depends on a tight timing: a wait that must end early gets a long
// timeout and has to end well before it; a wait that must time out gets a
// short one and has to last at least that long.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/numbered_producers.h"
#include "support/recording.h"
#include "support/test_proxies.h"
#include "velkor.h"

namespace {

using velkor_test::controlOf;
using velkor_test::kCapacity;
using velkor_test::kTestProxy;
using velkor_test::storeNumbered;
using Clock = std::chrono::steady_clock;
using Entry = TestProxyControl::Entry;

constexpr std::uint32_t kLongMs = 30000;  // a wait that must end early ends well before this
constexpr std::uint32_t kShortMs = 300;   // a wait that must time out

VelkorStatus status() {
  VelkorStatus now{};
  velkor_get_status(&now);
  return now;
}

// ---- The return conditions -----------------------------------------------

using Step = void (*)();
using WaitCall = bool (*)(std::uint32_t minimum, std::uint32_t timeoutMs);

void nothing() {}

// Recording on, with N frames stored.
template <std::size_t N>
void stored() {
  Velkor_enableStorage(true);
  storeNumbered(N);
}

template <std::size_t N>
void storedThenOff() {
  stored<N>();
  Velkor_enableStorage(false);
}

template <std::size_t N>
void forwardingWithStored() {
  stored<N>();
  ASSERT_TRUE(Velkor_Initialize(true, kTestProxy));
}

void boundWithoutForwarding() {
  stored<0>();
  ASSERT_TRUE(Velkor_Initialize(false, kTestProxy));
}

void forwardingWithoutAProxy() {
  stored<0>();
  Velkor_Initialize(true, nullptr);
}

void clearedThenTwoMore() {
  Velkor_clearFrames();
  storeNumbered(2);
}

void takenThenThreeMore() {
  FrameList taken;
  Velkor_takeFrames(taken);
  storeNumbered(3, 2);
}

// A forwarded read replaces the frames of an overflowed store with the
// proxy's 2 and leaves the overflow mark: the store takes no more.
void overflowedHoldingTwo() {
  forwardingWithStored<kCapacity + 1>();
  controlOf(kTestProxy).entries = {Entry{"p1"}, Entry{"p2"}};
  velkor_test::currentFrames();
  Velkor_Initialize(false, nullptr);
}

// Waits from inside the proxy's getFrames, after switching forwarding off
// there: only being inside the entry point is left to refuse the wait. The
// lock is then held twice, so a wait that slept would sleep its whole
// timeout with every producer blocked.
bool waitInsideAnEntryPoint(std::uint32_t minimum, std::uint32_t timeoutMs) {
  bool result = true;
  controlOf(kTestProxy).onCall = [&](const char* entryPoint) {
    if (std::string(entryPoint) != "getFrames") return;
    Velkor_Initialize(false, nullptr);
    result = velkor_wait_frames(minimum, timeoutMs);
  };
  FrameList frames;
  Velkor_getFrames(frames);
  controlOf(kTestProxy).onCall = nullptr;
  return result;
}

// A wait that times out, a switch-off and on again, then the wait timed.
bool waitAfterASwitchOffAndOn(std::uint32_t minimum, std::uint32_t timeoutMs) {
  EXPECT_FALSE(velkor_wait_frames(minimum, 1));
  EXPECT_STREQ(velkor_last_error(), "timed out");
  Velkor_enableStorage(false);
  Velkor_enableStorage(true);
  return velkor_wait_frames(minimum, timeoutMs);
}

#if !defined(_WIN32)
// The proxy's constructor waits (for 1 frame, 20 s) while velkor loads it.
bool waitInProxyLoadCode(std::uint32_t, std::uint32_t) {
  const char* const proxy = VELKOR_TEST_PROXY_BINDS_AT_LOAD_PATH;
  EXPECT_TRUE(Velkor_Initialize(false, proxy));
  auto waitAtLoad =
      reinterpret_cast<int (*)()>(velkor_test::symbolInLoadedLibrary(proxy, "test_proxy_wait_at_load"));
  EXPECT_NE(waitAtLoad, nullptr);
  return waitAtLoad == nullptr || waitAtLoad() != 0;
}
#endif

struct Condition {
  const char* name;
  Step before;  // on this thread, before the wait
  Step during;  // on another thread, shortly after the wait has begun
  std::uint32_t minimum;
  std::uint32_t timeoutMs;
  bool expected;
  bool endsEarly;      // well before the timeout; else not before it
  const char* reason;  // velkor_last_error() after it
  WaitCall wait = velkor_wait_frames;
};

class WaitConditions : public testing::TestWithParam<Condition> {};

TEST_P(WaitConditions, ReturnAsExpected) {
  const Condition& condition = GetParam();
  condition.before();
  std::thread during([&condition] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    condition.during();
  });
  const Clock::time_point start = Clock::now();
  const bool result = condition.wait(condition.minimum, condition.timeoutMs);
  const Clock::duration took = Clock::now() - start;
  const std::string reason = velkor_last_error();
  during.join();
  EXPECT_EQ(result, condition.expected);
  EXPECT_EQ(reason, condition.reason);
  const std::chrono::milliseconds timeout(condition.timeoutMs);
  if (condition.endsEarly) {
    EXPECT_LT(took, timeout / 2) << "waited instead of returning";
  } else {
    EXPECT_GE(took, timeout) << "returned before the timeout";
  }
}

constexpr const char* kReached = "";
constexpr const char* kTimedOut = "timed out";
constexpr const char* kSwitchedOff = "recording switched off";
constexpr const char* kForwarding = "forwarding to a proxy";

const Condition kConditions[] = {
    {"AlreadySatisfied", stored<3>, nothing, 3, kLongMs, true, true, kReached},
    {"MinimumZero", nothing, nothing, 0, kLongMs, true, true, kReached},
    {"ReachesMinimum", stored<1>, [] { storeNumbered(2, 1); }, 3, kLongMs, true, true, kReached},
    {"NotReachedTimesOut", stored<2>, nothing, 3, kShortMs, false, false, kTimedOut},
    {"TimeoutZeroOnlyTests", stored<0>, nothing, 1, 0, false, false, kTimedOut},
    {"MinimumAboveCapacityWaitsForAFullStore", stored<kCapacity - 1>, [] { storeNumbered(1, kCapacity - 1); },
     kCapacity + 1, kLongMs, true, true, kReached},
    {"AboveCapacityShortOfFullTimesOut", stored<kCapacity - 1>, nothing, UINT32_MAX, kShortMs, false, false,
     kTimedOut},
    {"Overflowed", stored<kCapacity + 1>, nothing, UINT32_MAX, kLongMs, true, true, kReached},
    {"OverflowedBelowTheMinimum", overflowedHoldingTwo, nothing, 5, kLongMs, true, true, kReached},
    // With recording off a wait waits: a consumer is often started first.
    {"RecordingOffWaitsItsTimeout", nothing, nothing, 1, kShortMs, false, false, kTimedOut},
    {"RecordingSwitchedOnWhileWaiting", nothing, [] { stored<1>(); }, 1, kLongMs, true, true, kReached},
    {"RecordingOffStoredFramesStillCount", storedThenOff<2>, nothing, 2, kLongMs, true, true, kReached},
    {"RecordingOffTooFewStored", storedThenOff<2>, nothing, 3, kShortMs, false, false, kTimedOut},
    {"SwitchedOffWhileWaiting", stored<0>, [] { Velkor_enableStorage(false); }, 1, kLongMs, false, true,
     kSwitchedOff},
    {"SwitchedOffWhileWaitingWithRecordingOff", nothing, [] { Velkor_enableStorage(false); }, 1, kLongMs,
     false, true, kSwitchedOff},
    // A switch-off and on again between a wait that timed out and the next
    // wait on the thread: the next one ends at once, as the first would have.
    {"SwitchedOffAndOnBetweenTwoWaits", stored<0>, nothing, 1, kLongMs, false, true, kSwitchedOff,
     waitAfterASwitchOffAndOn},
    // Cleared with 2 of 3 stored, then 2 more: the 2 before the clear no
    // longer count.
    {"ClearedWhileWaiting", stored<2>, clearedThenTwoMore, 3, kShortMs, false, false, kTimedOut},
    {"TakenWhileWaitingThenReached", stored<2>, takenThenThreeMore, 3, kLongMs, true, true, kReached},
    {"ForwardingOn", forwardingWithStored<3>, nothing, 1, kLongMs, false, true, kForwarding},
    {"ForwardingSwitchedOnWhileWaiting", boundWithoutForwarding, [] { Velkor_Initialize(true, nullptr); }, 1,
     kLongMs, false, true, kForwarding},
    {"ProxyBoundWhileWaitingWithForwardingOn", stored<0>, [] { Velkor_Initialize(true, kTestProxy); }, 1,
     kLongMs, false, true, kForwarding},
    // Forwarding switched on without a proxy changes nothing.
    {"ForwardingOnWithoutAProxy", forwardingWithoutAProxy, [] { storeNumbered(1); }, 1, kLongMs, true, true,
     kReached},
    {"InsideAnEntryPoint", forwardingWithStored<0>, nothing, 1, kLongMs, false, true,
     "called from proxy code", waitInsideAnEntryPoint},
#if !defined(_WIN32)
    {"InsideProxyLoadCode", stored<0>, nothing, 1, kLongMs, false, true, "called from proxy code",
     waitInProxyLoadCode},
#endif
};

INSTANTIATE_TEST_SUITE_P(Conditions, WaitConditions, testing::ValuesIn(kConditions),
                         [](const testing::TestParamInfo<Condition>& info) {
                           return std::string(info.param.name);
                         });

// ---- Several waiters ------------------------------------------------------

struct WaitOutcome {
  bool result;
  std::uint32_t storedAtReturn;
};

// Waiters with their own minimums, woken one after the other as the store
// fills: each only once its own minimum is there, the others waiting on. A
// clear halfway makes the rest wait for frames stored after it.
TEST(SeveralWaiters, EachWakesAtItsOwnMinimum) {
  Velkor_enableStorage(true);
  const std::vector<std::uint32_t> minimums{1, 5, 5, 40, 60, kCapacity + 100};
  const std::size_t clearAfter = 3;  // the waiters before this index are woken before the clear
  std::vector<std::future<WaitOutcome>> waiters(minimums.size());
  std::transform(minimums.begin(), minimums.end(), waiters.begin(), [](std::uint32_t minimum) {
    return std::async(std::launch::async, [minimum] {
      const bool result = velkor_wait_frames(minimum, 60000);
      return WaitOutcome{result, status().stored};
    });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let them begin
  std::uint32_t stored = 0;
  for (std::size_t i = 0; i < minimums.size(); ++i) {
    if (i == clearAfter) {
      Velkor_clearFrames();
      stored = 0;
    }
    const std::uint32_t target = std::min<std::uint32_t>(minimums[i], kCapacity);
    storeNumbered(target - stored, stored);
    stored = std::max(stored, target);
    const WaitOutcome outcome = waiters[i].get();
    EXPECT_TRUE(outcome.result) << "minimum " << minimums[i];
    EXPECT_EQ(outcome.storedAtReturn, stored) << "minimum " << minimums[i] << " returned early";
    for (std::size_t j = i + 1; j < minimums.size(); ++j) {
      if (minimums[j] <= stored) continue;
      EXPECT_NE(waiters[j].wait_for(std::chrono::seconds(0)), std::future_status::ready)
          << "minimum " << minimums[j] << " returned with " << stored << " stored";
    }
  }
}

// ---- Waiting instead of polling ------------------------------------------

// Producers store numbered frames while a client waits for a batch and
// takes: every frame is received exactly once or counted as dropped, and
// each producer's frames arrive in its own order.
TEST(WaitAndTake, ClientWaitingAndTakingLosesNothing) {
  constexpr std::uint32_t kBatch = 256;
  Velkor_enableStorage(true);
  velkor_test::NumberedProducers producers(4, 20000);
  std::uint64_t dropped = 0;
  int wokenByFrames = 0;
  FrameList frames;
  // The first wait is made whatever the producers have done by now: on a
  // loaded machine they may all have finished before this thread runs
  // again. It returns once a batch is in or the store has overflowed, which
  // 80000 frames bring in any case; the timeout only bounds a wait that
  // never wakes.
  if (velkor_wait_frames(kBatch, 60000)) ++wokenByFrames;
  bool more = true;
  while (more) {
    more = producers.producing();  // one more take after the last producer is done
    if (more && velkor_wait_frames(kBatch, 200)) ++wokenByFrames;
    dropped += Velkor_takeFrames(frames);
    producers.receive(frames);
  }
  producers.join();
  EXPECT_EQ(producers.received() + dropped, producers.stored());
  EXPECT_GT(wokenByFrames, 0) << "no wait ever saw a batch arrive";
}

}  // namespace
