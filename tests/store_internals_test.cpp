// SPDX-License-Identifier: MIT
// The store seen from inside: a producer stalled mid-store (the store's
// test hook) holds up the client call that comes after its position and no
// other producer, and a visit of the store (the crash dump's view) from a
// signal handler, while producers store, sees whole frames in order and
// skips the one being written.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "recorder/store_hooks.h"
#include "recorder/store_snapshot.h"
#include "velkor.h"

namespace {

void storeText(const std::string& text) {
  store(VELKOR_FRAME_KIND, 0, text.data(), static_cast<std::int16_t>(text.size()));
}

// A producer held at a hook while it stores one text, until released.
struct Hold {
  const char* const text;
  std::atomic<bool> held{false};
  std::atomic<bool> released{false};
  void at(const char* data, unsigned long length) {
    if (std::string(data, length) != text) return;
    held.store(true);
    while (!released.load()) std::this_thread::yield();
  }
};

// The mid-store hook stalls the producer of the frame "stall".
Hold stall{"stall"};
void stallOnStall(const char* data, unsigned long length) { stall.at(data, length); }

// What a visit saw, gathered without allocating (a signal handler's).
struct Seen {
  static constexpr int kMax = 40000;
  int count = 0;
  bool ordered = true;
  bool sawStall = false;
  std::uint64_t lastSequence = 0;
  int lastIndex[16] = {};
};

bool note(const velkor::SnapshotFrame& frame, void* context) {
  Seen& seen = *static_cast<Seen*>(context);
  if (seen.count > 0 && frame.sequence <= seen.lastSequence) seen.ordered = false;
  seen.lastSequence = frame.sequence;
  if (frame.length == 5 && std::memcmp(frame.data, "stall", 5) == 0) seen.sawStall = true;
  // "<producer>:<index>": each producer's frames in its own order.
  const char* colon = static_cast<const char*>(std::memchr(frame.data, ':', frame.length));
  if (colon != nullptr && colon != frame.data) {
    const int producer = frame.data[0] - '0';
    int index = 0;
    for (const char* digit = colon + 1; digit < frame.data + frame.length; ++digit)
      index = index * 10 + (*digit - '0');
    if (producer >= 0 && producer < 16) {
      if (index + 1 <= seen.lastIndex[producer]) seen.ordered = false;
      seen.lastIndex[producer] = index + 1;
    }
  }
  return ++seen.count < Seen::kMax;
}

std::vector<std::thread> produce(int producers, int each, std::atomic<int>& done) {
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(producers));
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([p, each, &done] {
      for (int i = 0; i < each; ++i) storeText("P|S|" + std::to_string(p) + ":" + std::to_string(i));
      done.fetch_add(1);
    });
  }
  return threads;
}

class StalledProducer : public testing::Test {
 protected:
  void SetUp() override {
    velkor::hooks::midStore = &stallOnStall;
    ASSERT_EQ(velkor_set_retention(VELKOR_MAX_CAPACITY, VELKOR_KEEP_FIRST), 0);
    velkor_enable_storage(true);
    stalling = std::thread([] { storeText("stall"); });
    while (!stall.held.load()) std::this_thread::yield();
  }
  void TearDown() override {
    stall.released.store(true);
    if (stalling.joinable()) stalling.join();
    velkor::hooks::midStore = nullptr;
  }
  std::thread stalling;
};

// Others store on and finish while it is stalled; a take waits for it, and
// only for it: once it is released the take returns with its frame.
TEST_F(StalledProducer, OthersGoOnAndTheTakeWaitsForItAlone) {
  std::atomic<int> done{0};
  std::vector<std::thread> others = produce(7, 2000, done);
  for (std::thread& thread : others) thread.join();
  EXPECT_EQ(done.load(), 7);

  std::atomic<bool> taken{false};
  VelkorRecords* records = nullptr;
  std::thread taker([&] {
    records = velkor_take_records(nullptr);
    taken.store(true);
  });
  for (int i = 0; i < 20000 && !taken.load(); ++i) std::this_thread::yield();
  EXPECT_FALSE(taken.load()) << "the take did not wait for the stalled producer";
  // Frames stored meanwhile do not wait either, and come after the take.
  storeText("after");
  stall.released.store(true);
  taker.join();
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(records->count, 7u * 2000u + 1u);
  bool sawStall = false;
  for (std::size_t i = 0; i < records->count; ++i) {
    const std::string text(records->records[i].data, records->records[i].length);
    sawStall = sawStall || text == "stall";
    EXPECT_NE(text, "after");
  }
  EXPECT_TRUE(sawStall);
  velkor_free_records(records);
}

// A visit skips the frame being written, counts it as left out, and sees
// every other one.
TEST_F(StalledProducer, AVisitLeavesTheFrameBeingWrittenOut) {
  std::atomic<int> done{0};
  std::vector<std::thread> others = produce(3, 1000, done);
  for (std::thread& thread : others) thread.join();
  Seen seen;
  const velkor::SnapshotCounts counts = velkor::visitStoredFrames(&note, &seen);
  EXPECT_EQ(seen.count, 3000);
  EXPECT_FALSE(seen.sawStall);
  EXPECT_EQ(counts.left_out, 1u);
  EXPECT_EQ(counts.stored, 3001u);
  EXPECT_TRUE(seen.ordered);
  EXPECT_EQ(counts.capacity, static_cast<std::uint32_t>(VELKOR_MAX_CAPACITY));
  EXPECT_TRUE(counts.recording);
}

// In a child forked while it is stalled, its frame is dropped and counted,
// and the child's take does not wait for a thread that is not there.
TEST_F(StalledProducer, AForkedChildDropsTheFrameInFlight) {
  storeText("before");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);  // a take that waited for the missing thread would hang
    std::uint64_t dropped = 0;
    VelkorRecords* records = velkor_take_records(&dropped);
    bool ok = records != nullptr && records->count == 1 && dropped == 1 &&
              std::string(records->records[0].data, records->records[0].length) == "before";
    velkor_free_records(records);
    storeText("in the child");
    records = velkor_take_records(&dropped);
    ok = ok && records != nullptr && records->count == 1 && dropped == 0;
    velkor_free_records(records);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

// Visits from a signal handler on the producers' threads, while they store
// and a client takes.
Seen handlerSeen[64];
std::atomic<int> handlerVisits{0};
void visitInHandler(int) {
  const int visit = handlerVisits.load();
  if (visit >= 64) return;
  Seen& seen = handlerSeen[visit];
  seen = Seen{};
  const velkor::SnapshotCounts counts = velkor::visitStoredFrames(&note, &seen);
  if (counts.stored < static_cast<std::uint32_t>(seen.count)) seen.ordered = false;
  handlerVisits.store(visit + 1);
}

TEST(StoreVisit, FromASignalHandlerWhileProducersStore) {
  struct sigaction action {};
  action.sa_handler = &visitInHandler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  velkor_enable_storage(true);
  std::atomic<int> done{0};
  std::vector<std::thread> producers = produce(8, 20000, done);
  for (int round = 0; done.load() < 8 && handlerVisits.load() < 64; ++round) {
    // The handler runs on one producer thread at a time.
    const int before = handlerVisits.load();
    pthread_kill(producers[static_cast<std::size_t>(round % 8)].native_handle(), SIGUSR1);
    while (handlerVisits.load() == before && done.load() < 8) std::this_thread::yield();
    if (round % 4 == 0) velkor_free_records(velkor_take_records(nullptr));
  }
  for (std::thread& producer : producers) producer.join();
  signal(SIGUSR1, SIG_DFL);
  for (int visit = 0; visit < handlerVisits.load(); ++visit) {
    EXPECT_TRUE(handlerSeen[visit].ordered) << "visit " << visit;
  }
}

// A producer held between taking its position and looking at the slab,
// while the store is emptied into a new capacity (the slab of its position
// is replaced) and emptied again (the replacement opens where its slab
// was): its frame was a drop, counted at the first emptying, and it writes
// nothing into the slab it finds, whatever room that one has.
Hold late{"late"};
std::atomic<bool> lateWritten{false};
void holdLate(const char* data, unsigned long length) { late.at(data, length); }
void noteLate(const char* data, unsigned long length) {
  if (std::string(data, length) == "late") lateWritten.store(true);
}

std::vector<std::string> takeTexts(std::uint64_t& dropped) {
  VelkorRecords* records = velkor_take_records(&dropped);
  std::vector<std::string> texts;
  for (std::size_t i = 0; records != nullptr && i < records->count; ++i)
    texts.emplace_back(records->records[i].data, records->records[i].length);
  velkor_free_records(records);
  return texts;
}

TEST(LateProducer, WritesNothingIntoASlabOpenedSinceItsPosition) {
  velkor::hooks::afterPosition = &holdLate;
  velkor::hooks::midStore = &noteLate;
  ASSERT_EQ(velkor_set_retention(2, VELKOR_KEEP_FIRST), 0);
  velkor_enable_storage(true);
  storeText("a");
  storeText("b");
  std::thread lateProducer([] { storeText("late"); });  // the third position of a store of 2
  while (!late.held.load()) std::this_thread::yield();
  ASSERT_EQ(velkor_set_retention(100, VELKOR_KEEP_FIRST), 0);
  std::uint64_t dropped = 0;
  EXPECT_EQ(takeTexts(dropped), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(dropped, 1u);
  EXPECT_TRUE(takeTexts(dropped).empty());
  late.released.store(true);
  lateProducer.join();
  storeText("c");
  storeText("d");
  storeText("e");
  EXPECT_EQ(takeTexts(dropped), (std::vector<std::string>{"c", "d", "e"}));
  EXPECT_EQ(dropped, 0u);
  EXPECT_FALSE(lateWritten.load())
      << "the late producer wrote its frame into a slab opened after its position";
  velkor::hooks::afterPosition = nullptr;
  velkor::hooks::midStore = nullptr;
}

// Before the store exists: nothing visited, the default capacity and policy.
TEST(StoreVisit, BeforeTheStoreExists) {
  Seen seen;
  const velkor::SnapshotCounts counts = velkor::visitStoredFrames(&note, &seen);
  EXPECT_EQ(seen.count, 0);
  EXPECT_EQ(counts.stored, 0u);
  EXPECT_EQ(counts.capacity, static_cast<std::uint32_t>(VELKOR_DEFAULT_CAPACITY));
  EXPECT_EQ(counts.policy, VELKOR_KEEP_FIRST);
  EXPECT_FALSE(counts.recording);
}

}  // namespace
