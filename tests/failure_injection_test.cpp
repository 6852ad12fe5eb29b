// SPDX-License-Identifier: MIT
// Allocation failures injected into the library's own work: the recorder's
// creation, store(), and Velkor_getFrames() local and forwarded. Each failure
// must reach the caller as std::bad_alloc and leave the library usable: the
// lock free, the store whole, the proxy's list handed back.
//
// The program replaces the global operator new (support/failing_allocator),
// and on Linux libvelkor's allocations go through that replacement too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/failing_allocator.h"
#include "support/recording.h"
#include "support/test_proxies.h"
#include "velkor.h"

namespace {

namespace allocator = velkor_test::failing_allocator;
using velkor_test::currentFrames;
using velkor_test::storeNumbered;
using velkor_test::storeText;

// Long enough to need an allocation of its own, short enough to repeat.
std::string longText(char filler, std::size_t size = 40) { return std::string(size, filler); }

// Runs `call` on another thread: a lock left held would block it. A call
// still blocked after the timeout ends the process, since its thread can
// be neither joined nor left behind.
void expectCompletesOnAnotherThread(const std::function<void()>& call) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([call, done] {
    call();
    done->set_value();
  }).detach();
  if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::fprintf(stderr, "the library's lock is still held after a failed allocation\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
}

void expectLockFree() {
  expectCompletesOnAnotherThread([] { Velkor_enableStorage(true); });
}

// Runs `attempt`, which arms the allocator and makes the call, and disarms
// the allocator at once. True when the armed allocation failed; the failure
// must then have reached the caller as std::bad_alloc, and only then.
bool failedWithBadAlloc(const std::function<void()>& attempt) {
  bool threw = false;
  try {
    attempt();
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  const bool failed = allocator::disarm();
  EXPECT_EQ(threw, failed) << "an injected failure must surface as std::bad_alloc, and nothing else must";
  return failed;
}

// Fails the first, second, ... allocation of a call in turn, until it runs
// through: `attempt(n)` prepares, arms the allocator to fail the n-th
// allocation and makes the call; `check` runs after every attempt with its
// outcome. Returns the number of allocations that failed.
std::size_t failEachAllocation(const std::function<void(std::size_t n)>& attempt,
                               const std::function<void(bool failed)>& check) {
  for (std::size_t n = 1; n < 1000; ++n) {
    const bool failed = failedWithBadAlloc([&] { attempt(n); });
    check(failed);
    if (!failed) return n - 1;
  }
  ADD_FAILURE() << "the call never ran through";
  return 0;
}

TEST(FailingAllocator, SeesAllocationsMadeInsideTheLibrary) {
  Velkor_enableStorage(true);
  const std::string record = "SRC|TYPE|" + longText('x');
  allocator::startCounting();
  storeText(record);
  EXPECT_EQ(allocator::stopCounting(), 1u) << "store() copies the stored field, once";

  allocator::failAt(1);
  EXPECT_TRUE(failedWithBadAlloc([&] { storeText(record); })) << "the library's allocation was not seen";
  EXPECT_EQ(currentFrames(), FrameList{longText('x')});
}

// The first call into the library creates the recorder, which reserves its
// whole store at once.
struct FirstCall {
  const char* name;
  void (*call)();
};

class FailedCreation : public testing::TestWithParam<FirstCall> {};

TEST_P(FailedCreation, ReachesTheCallerAndTheNextCallCreatesTheRecorder) {
  allocator::failAt(1);
  EXPECT_TRUE(failedWithBadAlloc(GetParam().call));
  // Created on another thread: a failed creation must not hold it up.
  expectLockFree();
  storeText("a|b|c");
  EXPECT_EQ(currentFrames(), FrameList{"c"}) << "the recorder created by the retry records";
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, FailedCreation,
                         testing::Values(FirstCall{"EnableStorage", [] { Velkor_enableStorage(true); }},
                                         FirstCall{"GetFrames",
                                                   [] {
                                                     static FrameList frames;
                                                     Velkor_getFrames(frames);
                                                   }},
                                         FirstCall{"ClearFrames", [] { Velkor_clearFrames(); }},
                                         FirstCall{"TakeFrames",
                                                   [] {
                                                     static FrameList frames;
                                                     Velkor_takeFrames(frames);
                                                   }},
                                         FirstCall{"Initialize", [] { Velkor_Initialize(true, nullptr); }},
                                         FirstCall{"UnInitialize", [] { Velkor_UnInitialize(); }}),
                         [](const testing::TestParamInfo<FirstCall>& info) {
                           return std::string(info.param.name);
                         });

// A host that switches between two retention settings (a larger window
// while it investigates, the default otherwise) finds the slabs of each
// setting again: once both have been in force, switching back and forth
// allocates nothing, and the frames of each setting are kept as before.
TEST(RetentionChanges, BackAndForthBetweenTwoSettingsAllocateNothingNew) {
  Velkor_enableStorage(true);
  const auto cycle = [] {
    EXPECT_EQ(velkor_set_retention(65536, VELKOR_KEEP_LATEST), 0) << velkor_last_error();
    storeText("wide");
    EXPECT_EQ(currentFrames(), FrameList{"wide"});
    Velkor_clearFrames();
    EXPECT_EQ(velkor_set_retention(VELKOR_DEFAULT_CAPACITY, VELKOR_KEEP_FIRST), 0) << velkor_last_error();
    storeText("default");
    EXPECT_EQ(currentFrames(), FrameList{"default"});
    Velkor_clearFrames();
  };
  cycle();
  allocator::startCounting();
  for (int round = 0; round < 20; ++round) {
    EXPECT_EQ(velkor_set_retention(65536, VELKOR_KEEP_LATEST), 0);
    EXPECT_EQ(velkor_set_retention(VELKOR_DEFAULT_CAPACITY, VELKOR_KEEP_FIRST), 0);
  }
  EXPECT_EQ(allocator::stopCounting(), 0u);
  cycle();
}

// A choice that fails for want of memory changes nothing: the choice made
// before it still waits for the next emptying, and that one puts it in force.
TEST(RetentionChanges, AFailedChoiceLeavesTheEarlierOneWaiting) {
  Velkor_enableStorage(true);
  storeText("kept");  // a store that is not empty: a choice waits for its emptying
  ASSERT_EQ(velkor_set_retention(100, VELKOR_KEEP_LATEST), 0) << velkor_last_error();
  allocator::failAt(1);
  EXPECT_EQ(velkor_set_retention(200, VELKOR_KEEP_FIRST), -1);
  EXPECT_TRUE(allocator::disarm());
  EXPECT_STREQ(velkor_last_error(), "out of memory");
  Velkor_clearFrames();
  std::uint32_t capacity = 0;
  int policy = -1;
  velkor_get_retention(&capacity, &policy);
  EXPECT_EQ(capacity, 100u);
  EXPECT_EQ(policy, VELKOR_KEEP_LATEST);
}

// Recording starts off, and store() then decides on one flag without
// touching the recorder: it creates nothing and allocates nothing.
TEST(FailingAllocator, FirstStoreWithRecordingOffAllocatesNothing) {
  const std::string record = "SRC|TYPE|" + longText('x');
  allocator::startCounting();
  storeText(record);
  EXPECT_EQ(allocator::stopCounting(), 0u);
  Velkor_enableStorage(true);
  storeText("a|b|c");
  EXPECT_EQ(currentFrames(), FrameList{"c"});
}

struct StoreCase {
  const char* name;
  std::string record;
  std::string stored;
  bool allocates;  // only the stored text is copied, and only when it is long
};

class FailedStore : public testing::TestWithParam<StoreCase> {};

TEST_P(FailedStore, LeavesTheNewFrameWholeOrAbsent) {
  Velkor_enableStorage(true);
  storeText("before");
  const StoreCase& record = GetParam();
  const std::size_t failures = failEachAllocation(
      [&](std::size_t n) {
        allocator::failAt(n);
        storeText(record.record);
      },
      [&](bool failed) {
        if (failed) expectLockFree();
        const FrameList expected = failed ? FrameList{"before"} : FrameList{"before", record.stored};
        EXPECT_EQ(currentFrames(), expected);
      });
  EXPECT_EQ(failures > 0, record.allocates);
}

INSTANTIATE_TEST_SUITE_P(
    Records, FailedStore,
    testing::Values(StoreCase{"LongThirdField", "SRC|TYPE|" + longText('t'), longText('t'), true},
                    StoreCase{"LongWholeText", longText('w', 200), longText('w', 200), true},
                    StoreCase{"LongRecordShortThirdField", longText('h', 300) + "|T|c", "c", false},
                    StoreCase{"Empty", "", "", false}),
    [](const testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

// What the caller's list holds before Velkor_getFrames().
struct CallerList {
  const char* name;
  FrameList before;
  bool copyAllocates;  // false when the list's storage can take the copy
};

const auto kCallerLists =
    testing::Values(CallerList{"Empty", {}, true}, CallerList{"ShortEntries", {"x", "y", "z"}, true},
                    CallerList{"RoomForTheCopy", FrameList(3, longText('r', 100)), false});

std::string callerListName(const testing::TestParamInfo<CallerList>& info) { return info.param.name; }

class FailedLocalRead : public testing::TestWithParam<CallerList> {};

TEST_P(FailedLocalRead, LeavesTheStoreWholeAndTheLockFree) {
  const FrameList stored{longText('a'), longText('b'), longText('c')};
  Velkor_enableStorage(true);
  for (const std::string& frame : stored) storeText(frame);
  FrameList frames;
  const std::size_t failures = failEachAllocation(
      [&](std::size_t n) {
        frames = GetParam().before;
        allocator::failAt(n);
        Velkor_getFrames(frames);
      },
      [&](bool failed) {
        if (failed) {
          expectLockFree();
        } else {
          EXPECT_EQ(frames, stored);
        }
        EXPECT_EQ(currentFrames(), stored) << "the store is untouched by a failed read";
      });
  EXPECT_EQ(failures > 0, GetParam().copyAllocates);
}

INSTANTIATE_TEST_SUITE_P(CallerLists, FailedLocalRead, kCallerLists, callerListName);

TEST(FailedTake, LeavesTheStoreAndTheCallersListAsTheyWere) {
  const FrameList stored{longText('a'), longText('b')};
  Velkor_enableStorage(true);
  for (const std::string& frame : stored) storeText(frame);
  storeNumbered(velkor_test::kCapacity);  // past full: two frames dropped
  const FrameList before{"kept"};
  FrameList frames;
  std::uint64_t dropped = 0;
  const std::size_t failures = failEachAllocation(
      [&](std::size_t n) {
        frames = before;
        allocator::failAt(n);
        dropped = Velkor_takeFrames(frames);
      },
      [&](bool failed) {
        if (!failed) return;
        expectLockFree();
        EXPECT_EQ(frames, before);
        VelkorStatus status{};
        velkor_get_status(&status);
        EXPECT_EQ(status.stored, velkor_test::kCapacity) << "a failed take removes nothing";
        EXPECT_EQ(status.dropped, 2u) << "a failed take keeps the drop count";
      });
  EXPECT_GE(failures, 1u);
  ASSERT_EQ(frames.size(), velkor_test::kCapacity);
  EXPECT_EQ(frames[0], stored[0]);
  EXPECT_EQ(dropped, 2u);
}

class FailedForwardedRead : public testing::TestWithParam<CallerList> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Velkor_Initialize(true, velkor_test::kTestProxy));
    proxy = &velkor_test::controlOf(velkor_test::kTestProxy);
    for (const std::string& text : proxyFrames) proxy->entries.push_back({text});
    Velkor_enableStorage(true);
    storeText("local, replaced by the proxy's frames");
  }

  void TearDown() override { proxy->onCall = nullptr; }

  // The proxy's getFrames allocates its array and a copy of each string;
  // failures are counted from the allocation after those, so that they fall
  // on the library's own work.
  std::size_t proxyAllocations() const { return 1 + proxyFrames.size(); }

  void armAfterTheProxy(std::size_t n) {
    proxy->onCall = [this, n](const char* entryPoint) {
      if (std::strcmp(entryPoint, "getFrames") == 0) allocator::failAt(proxyAllocations() + n);
    };
  }

  void expectEveryListHandedBack() {
    proxy->onCall = nullptr;
    EXPECT_EQ(proxy->destroyCalls, proxy->getFramesCalls) << "every list the proxy gave is handed back";
    EXPECT_EQ(proxy->liveLists, 0);
  }

  // The local store as it is, read with forwarding off.
  static FrameList localFrames() {
    Velkor_Initialize(false, nullptr);
    FrameList frames = currentFrames();
    Velkor_Initialize(true, nullptr);
    return frames;
  }

  const FrameList proxyFrames{longText('p'), longText('q'), longText('s')};
  TestProxyControl* proxy = nullptr;
};

TEST_F(FailedForwardedRead, ProxyAllocationsAreWhereTheTestExpectsThem) {
  std::size_t counted = 0;
  proxy->onCall = [&](const char* entryPoint) {
    if (std::strcmp(entryPoint, "getFrames") == 0) allocator::startCounting();
    if (std::strcmp(entryPoint, "DestroyFramesPtr") == 0) counted = allocator::stopCounting();
  };
  FrameList frames;
  Velkor_getFrames(frames);
  EXPECT_EQ(frames, proxyFrames);
  // The proxy's list, then the library's copy of each string into its store.
  EXPECT_EQ(counted, proxyAllocations() + proxyFrames.size());
}

TEST_P(FailedForwardedRead, LeavesTheCallersListAsItWasAndHandsTheProxyListBack) {
  FrameList frames;
  const std::size_t failures = failEachAllocation(
      [&](std::size_t n) {
        frames = GetParam().before;
        armAfterTheProxy(n);
        Velkor_getFrames(frames);
      },
      [&](bool failed) {
        expectEveryListHandedBack();
        if (!failed) {
          EXPECT_EQ(frames, proxyFrames);
          return;
        }
        EXPECT_EQ(frames, GetParam().before) << "a failed forwarded read leaves the caller's list as it was";
        expectLockFree();
        // The store keeps the proxy's strings copied before the failure.
        const FrameList local = localFrames();
        ASSERT_LE(local.size(), proxyFrames.size());
        EXPECT_TRUE(std::equal(local.begin(), local.end(), proxyFrames.begin()));
      });
  EXPECT_GE(failures, proxyFrames.size()) << "each copy of a proxy string can fail";
}

TEST_P(FailedForwardedRead, FailedTakeLeavesTheListAndClearsNothing) {
  FrameList frames;
  const std::size_t failures = failEachAllocation(
      [&](std::size_t n) {
        frames = GetParam().before;
        armAfterTheProxy(n);
        Velkor_takeFrames(frames);
      },
      [&](bool failed) {
        expectEveryListHandedBack();
        if (!failed) {
          EXPECT_EQ(frames, proxyFrames);
          EXPECT_EQ(proxy->clearCalls, 1);
          return;
        }
        EXPECT_EQ(frames, GetParam().before);
        EXPECT_EQ(proxy->clearCalls, 0) << "a failed take does not clear the proxy";
        expectLockFree();
      });
  EXPECT_GE(failures, proxyFrames.size()) << "each copy of a proxy string can fail";
}

INSTANTIATE_TEST_SUITE_P(CallerLists, FailedForwardedRead, kCallerLists, callerListName);

// Allocation failure in one store while other producers contend for the
// lock: the frame's copy is made by its own producer, or, when the spare
// buffer it counted on went to another frame meanwhile, by whichever store
// holds the lock. Either way the failure reaches that producer alone, and
// only its one frame is missing.
class ContendedFailure : public testing::TestWithParam<std::size_t> {};

TEST_P(ContendedFailure, ReachesItsProducerAloneAndChangesNothingElse) {
  constexpr std::size_t kProducers = 8;
  constexpr std::size_t kEach = 200;
  const auto text = [](std::size_t producer, std::size_t i) {
    std::string frame = std::to_string(producer) + ":" + std::to_string(i) + ":";
    return "P|S|" + frame + std::string(100 - frame.size(), 'x');
  };
  std::vector<std::vector<std::string>> texts(kProducers);
  for (std::size_t p = 0; p < kProducers; ++p) {
    for (std::size_t i = 0; i < kEach; ++i) texts[p].push_back(text(p, i));
  }
  Velkor_enableStorage(true);
  // Spare buffers for the producers' first frames: the frames of one take,
  // handed back to the next.
  FrameList spares;
  for (std::size_t p = 0; p < kProducers; ++p) storeText(texts[p][0]);
  Velkor_takeFrames(spares);
  Velkor_takeFrames(spares);
  ASSERT_TRUE(spares.empty());

  std::atomic<bool> go{false};
  std::atomic<std::size_t> failures{0};
  std::vector<long> failedAt(kProducers, -1);
  std::vector<std::thread> producers;
  for (std::size_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      while (!go.load()) std::this_thread::yield();
      for (std::size_t i = 0; i < kEach; ++i) {
        try {
          storeText(texts[p][i]);
        } catch (const std::bad_alloc&) {
          failedAt[p] = static_cast<long>(i);
          ++failures;
        }
      }
    });
  }
  allocator::failAt(GetParam());
  go = true;
  for (std::thread& producer : producers) producer.join();
  const bool failed = allocator::disarm();
  ASSERT_TRUE(failed) << "fewer allocations than the one armed";
  EXPECT_EQ(failures.load(), 1U);

  FrameList frames;
  EXPECT_EQ(Velkor_takeFrames(frames), 0U) << "nothing is counted as dropped";
  std::vector<std::vector<std::size_t>> received(kProducers);
  for (const std::string& frame : frames) {
    const std::size_t producer = std::stoul(frame.substr(0, frame.find(':')));
    received[producer].push_back(std::stoul(frame.substr(frame.find(':') + 1)));
  }
  for (std::size_t p = 0; p < kProducers; ++p) {
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < kEach; ++i) {
      if (static_cast<long>(i) != failedAt[p]) expected.push_back(i);
    }
    EXPECT_EQ(received[p], expected) << "producer " << p;
  }
}

// The first allocations fall on the producers' first frames, which may
// find their spare buffers gone; later ones on copies and on the holder's.
INSTANTIATE_TEST_SUITE_P(NthAllocation, ContendedFailure, testing::Values(1, 2, 5, 9, 40, 300),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           return std::to_string(info.param);
                         });

}  // namespace

namespace {

// One producer's copy fails among many storing at once: that producer gets
// std::bad_alloc for its frame, which is neither stored nor counted nor
// given a sequence number; every other frame is stored, and the sequence
// numbers stay without a gap.
TEST(FailedStore, ReachesOnlyTheProducerWhoseFrameItWas) {
  constexpr int kProducers = 8;
  constexpr int kEach = 500;
  velkor_enable_storage(true);
  // Every text made beforehand: the producers allocate only in the store.
  std::vector<std::vector<std::string>> texts(kProducers);
  for (int p = 0; p < kProducers; ++p) {
    for (int i = 0; i < kEach; ++i)
      texts[p].push_back("P|S|" + std::to_string(p) + ":" + std::to_string(i) + std::string(60, '.'));
  }
  std::atomic<int> failures{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::string> failed(kProducers);
  std::vector<std::thread> producers;
  producers.reserve(kProducers);
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (const std::string& text : texts[static_cast<std::size_t>(p)]) {
        try {
          velkor_test::storeText(text);
        } catch (const std::bad_alloc&) {
          failures.fetch_add(1);
          failed[static_cast<std::size_t>(p)] = text.substr(4);
        }
      }
    });
  }
  while (ready.load() < kProducers) std::this_thread::yield();
  allocator::failAt(kProducers * kEach / 2);
  go.store(true);
  for (std::thread& producer : producers) producer.join();
  ASSERT_TRUE(allocator::disarm());
  EXPECT_EQ(failures.load(), 1);
  std::uint64_t dropped = 0;
  VelkorRecords* records = velkor_take_records(&dropped);
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(dropped, 0u);
  EXPECT_EQ(records->count, static_cast<std::size_t>(kProducers * kEach - 1));
  for (std::size_t i = 0; i < records->count; ++i) {
    EXPECT_EQ(records->records[i].sequence, i) << "a gap in the sequence numbers";
    const std::string text(records->records[i].data, records->records[i].length);
    for (const std::string& lost : failed) EXPECT_NE(text, lost);
  }
  velkor_free_records(records);
}

}  // namespace
