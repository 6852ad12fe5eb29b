// SPDX-License-Identifier: MIT
// The client operations while a proxy is bound and forwarding is on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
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
using Entry = TestProxyControl::Entry;

// Every test here starts with the test proxy bound and forwarding on. A test scripts the proxy
// through its control, makes client calls, and then compares what the client got with the proxy's
// call counters or with the local store.
class Forwarding : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Velkor_Initialize(true, kTestProxy));
    proxy = &controlOf(kTestProxy);
  }

  // Reads the local store as it is: forwarding off for the read, then on.
  static FrameList localFrames() {
    // A null path is enough because the proxy is already bound, so these two calls just switch
    // forwarding. A plain currentFrames() would itself be forwarded and would overwrite the very
    // store being inspected.
    Velkor_Initialize(false, nullptr);
    FrameList frames = currentFrames();
    Velkor_Initialize(true, nullptr);
    return frames;
  }

  TestProxyControl* proxy = nullptr;
};

TEST_F(Forwarding, GetFramesHandsOutTheProxyStringsOnly) {
  Velkor_enableStorage(true);
  // Both this text and the "stale" entry must vanish: a forwarded read replaces the local store
  // and the caller's list instead of appending to them.
  storeText("local, replaced");
  proxy->entries = {{"p1"}, {"p2"}};
  FrameList frames{"stale"};
  Velkor_getFrames(frames);
  EXPECT_EQ(frames, (FrameList{"p1", "p2"}));
  // The list belongs to the proxy, so it must go back to the proxy exactly once after its strings
  // are copied; liveLists at 0 shows that none is left over.
  EXPECT_EQ(proxy->destroyCalls, 1);
  EXPECT_TRUE(proxy->destroyGotOwnList);
  EXPECT_EQ(proxy->liveLists, 0);
  EXPECT_EQ(localFrames(), (FrameList{"p1", "p2"})) << "the proxy's strings stay in the store";
}

// A list the proxy returns and what the client must make of it. With overrideCount set, the proxy
// reports count in place of its real number of entries. releasedCount is compared just when a
// release is expected, so its value in the NullList case has no effect.
struct ProxyList {
  const char* name;
  std::vector<Entry> entries;
  bool nullList;
  bool overrideCount;
  std::int32_t count;
  FrameList expected;
  int releaseCalls;
  std::int32_t releasedCount;
};

class ForwardedList : public Forwarding, public testing::WithParamInterface<ProxyList> {};

TEST_P(ForwardedList, CopiesNonNullEntriesAndReleasesWithTheReturnedCount) {
  const ProxyList& list = GetParam();
  proxy->entries = list.entries;
  proxy->returnNullList = list.nullList;
  proxy->overrideCount = list.overrideCount;
  proxy->reportedCount = list.count;
  Velkor_enableStorage(true);
  storeText("local");
  FrameList frames{"stale"};
  Velkor_getFrames(frames);
  EXPECT_EQ(frames, list.expected);
  EXPECT_EQ(proxy->destroyCalls, list.releaseCalls);
  if (list.releaseCalls > 0) {
    EXPECT_EQ(proxy->lastDestroyCount, list.releasedCount);
  }
  EXPECT_EQ(proxy->liveLists, 0);
}

// The release gets the count the proxy reported, not the number of strings copied:
// MiddleNullSkipped copies 2 strings but releases with 3, and NegativeCount copies none but
// releases with -3. A null list has nothing to release, while an empty list must still be
// released.
INSTANTIATE_TEST_SUITE_P(
    Lists, ForwardedList,
    testing::Values(
        ProxyList{"MiddleNullSkipped", {{"a"}, {"", true}, {"c"}}, false, false, 0, {"a", "c"}, 1, 3},
        ProxyList{"NullList", {{"a"}}, true, false, 0, {}, 0, 0},
        ProxyList{"EmptyList", {}, false, false, 0, {}, 1, 0},
        ProxyList{"NegativeCount", {{"a"}, {"b"}}, false, true, -3, {}, 1, -3},
        ProxyList{"CountBelowEntries", {{"a"}, {"b"}, {"c"}}, false, true, 1, {"a"}, 1, 1},
        ProxyList{"EmptyString", {{""}}, false, false, 0, {""}, 1, 1}),
    [](const testing::TestParamInfo<ProxyList>& info) { return std::string(info.param.name); });

TEST_F(Forwarding, EnableAndClearGoToTheProxyAndApplyLocally) {
  Velkor_enableStorage(true);
  EXPECT_EQ(proxy->enableCalls, 1);
  EXPECT_TRUE(proxy->lastEnable);
  storeText("recorded locally");
  EXPECT_EQ(localFrames(), FrameList{"recorded locally"});

  Velkor_clearFrames();
  EXPECT_EQ(proxy->clearCalls, 1);
  EXPECT_TRUE(localFrames().empty());

  // The store was emptied just above, so the empty read below shows that the local switch went off
  // too. The count of 2 also shows that the toggling inside localFrames() sends no enable call to
  // the proxy.
  Velkor_enableStorage(false);
  EXPECT_EQ(proxy->enableCalls, 2);
  EXPECT_FALSE(proxy->lastEnable);
  storeText("dropped");
  EXPECT_TRUE(localFrames().empty());
}

TEST_F(Forwarding, ProxyStringsCountTowardTheLimit) {
  // The first forwarded read leaves kCapacity proxy strings in the local store, so the next record
  // finds it full. That result is read with localFrames(), because a forwarded read would fetch
  // the proxy's list again and hide whether the record was kept.
  proxy->entries.assign(kCapacity, Entry{"from proxy"});
  Velkor_enableStorage(true);
  EXPECT_EQ(currentFrames().size(), kCapacity);
  storeText("dropped: the store is full");
  FrameList frames = localFrames();
  ASSERT_EQ(frames.size(), kCapacity);
  EXPECT_EQ(frames.back(), "from proxy");

  // More than the limit is taken from the proxy as it is.
  proxy->entries.assign(kCapacity + 5, Entry{"more"});
  EXPECT_EQ(currentFrames().size(), kCapacity + 5);
}

struct OverflowCase {
  const char* name;
  std::size_t framesOffered;
  bool localFrameKeptAfterRead;
};

class ForwardedOverflow : public Forwarding, public testing::WithParamInterface<OverflowCase> {};

TEST_P(ForwardedOverflow, OverflowMarkSurvivesAForwardedRead) {
  // The store is filled with forwarding off, so the proxy sees neither the enable call nor a read
  // before the one under test.
  Velkor_Initialize(false, nullptr);
  Velkor_enableStorage(true);
  storeNumbered(GetParam().framesOffered);
  Velkor_Initialize(true, nullptr);
  proxy->entries = {{"p"}};
  EXPECT_EQ(currentFrames(), FrameList{"p"});  // the local store is emptied

  // The store now holds one string, so there is room in both cases. After kCapacity offers nothing
  // had been refused, and this record is kept. After kCapacity + 1 the last offer was refused, and
  // the mark it left still blocks new records although the store was emptied.
  storeText("local");
  const FrameList expected = GetParam().localFrameKeptAfterRead ? FrameList{"p", "local"} : FrameList{"p"};
  EXPECT_EQ(localFrames(), expected);
}

INSTANTIATE_TEST_SUITE_P(Limit, ForwardedOverflow,
                         testing::Values(OverflowCase{"Full", kCapacity, true},
                                         OverflowCase{"OneOfferedPastFull", kCapacity + 1, false}),
                         [](const testing::TestParamInfo<OverflowCase>& info) {
                           return std::string(info.param.name);
                         });

// A client call made from inside an entry point does not go to the proxy
// again (a getFrames that merged Velkor_getFrames into its own list would
// recurse for ever): it acts on the local state as it stands, which the
// forwarded read has just emptied.
TEST_F(Forwarding, ClientCallsFromInsideAnEntryPointActLocally) {
  proxy->entries = {{"p"}};
  // The "stale" entries make a nested call that leaves its list unwritten show up as a failure.
  struct Seen {
    FrameList read{"stale"};
    FrameList taken{"stale"};
    FrameList afterClear{"stale"};
    VelkorStatus status{};
  };
  auto seen = std::make_shared<Seen>();
  proxy->onCall = [seen](const char* entryPoint) {
    if (std::string(entryPoint) != "getFrames") return;
    // The nested read leaves the first text in place, so the take returns two texts and empties
    // the store; the clear then removes the third. The store is empty again when the entry point
    // returns.
    Velkor_enableStorage(true);
    storeText("stored from the proxy");
    Velkor_getFrames(seen->read);
    storeText("stored again");
    Velkor_takeFrames(seen->taken);
    storeText("stored a third time");
    Velkor_clearFrames();
    Velkor_getFrames(seen->afterClear);
    velkor_get_status(&seen->status);
  };
  // The read runs on a thread of its own so that a call blocking on itself is reported as a
  // timeout.
  auto read = std::async(std::launch::async, [] { return currentFrames(); });
  ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "deadlock";
  EXPECT_EQ(read.get(), FrameList{"p"});
  proxy->onCall = nullptr;
  EXPECT_EQ(seen->read, FrameList{"stored from the proxy"});
  EXPECT_EQ(seen->taken, (FrameList{"stored from the proxy", "stored again"}));
  EXPECT_TRUE(seen->afterClear.empty());
  EXPECT_TRUE(seen->status.recording) << "the local switch was set";
  EXPECT_TRUE(seen->status.proxy_ready);
  // The single getFrames call is the outer read; the nested read, enable and clear never reached
  // the proxy.
  EXPECT_EQ(proxy->getFramesCalls, 1);
  EXPECT_EQ(proxy->enableCalls, 0);
  EXPECT_EQ(proxy->clearCalls, 0);
  // Outside the entry point, the client operations are forwarded again.
  Velkor_clearFrames();
  EXPECT_EQ(proxy->clearCalls, 1);
}

TEST_F(Forwarding, ExceptionFromTheProxyReachesTheClientAndFreesTheLock) {
  proxy->throwFromGetFrames = true;
  FrameList frames{"kept"};
  EXPECT_THROW(Velkor_getFrames(frames), std::runtime_error);
  // The caller's list must survive a throwing proxy, so it cannot be cleared before the proxy's
  // strings have arrived.
  EXPECT_EQ(frames, FrameList{"kept"});

  proxy->throwFromGetFrames = false;
  // The next call comes from another thread, because a lock that its owner may take twice would
  // hide the problem if this thread called again.
  auto other = std::async(std::launch::async, [] { Velkor_clearFrames(); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "lock left held";
  other.get();
}

}  // namespace
