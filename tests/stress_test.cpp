// SPDX-License-Identifier: MIT
// Everything at once, for a few seconds: producers feeding frames and other
// records, clients reading, clearing and switching recording, and a thread
// binding and releasing the test proxy. Meant above all for the
// ThreadSanitizer build, but it checks what every build can check: no torn
// frame, each producer's frames in its own order within one read, never more
// than 10000 frames, and no deadlock (a watchdog ends the process).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/recording.h"
#include "support/test_proxies.h"
#include "velkor.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRunTime = std::chrono::seconds(3);
constexpr auto kWatchdogLimit = std::chrono::seconds(45);  // well inside ctest's timeout
constexpr int kProducers = 4;
constexpr int kReaders = 2;
constexpr long kMaxRecordsEach = 3'000'000;
constexpr int kProxyFrames = 8;

// A producer's frame text: "<producer>:<sequence>:" and a filler whose length
// and byte depend on both, long enough to live outside the string's inline
// buffer, so that a torn copy shows.
std::string frameText(int producer, long sequence) {
  const std::string head = std::to_string(producer) + ":" + std::to_string(sequence) + ":";
  return head + std::string(16 + static_cast<std::size_t>(sequence % 48), static_cast<char>('a' + producer));
}

std::string proxyFrame(int index) { return "proxy frame " + std::to_string(index); }

// Collects what the threads find wrong; the test reports it at the end.
class Findings {
 public:
  void add(const std::string& problem) {
    std::lock_guard<std::mutex> hold(mutex_);
    ++count_;
    if (first_.size() < 10) first_.push_back(problem);
  }
  long count() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return count_;
  }
  std::string summary() const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string text;
    for (const std::string& problem : first_) text += problem + "\n";
    return text;
  }

 private:
  mutable std::mutex mutex_;
  long count_ = 0;
  std::vector<std::string> first_;
};

// Checks one read: the proxy's frames, if any, are its whole list at the
// front; every other frame is one a producer wrote, whole; each producer's
// sequence numbers rise. Returns the number of producer frames checked.
std::size_t checkRead(const FrameList& frames, Findings& findings) {
  if (frames.size() > velkor_test::kCapacity) {
    findings.add("read of " + std::to_string(frames.size()) + " frames, above the limit");
  }
  std::size_t next = 0;
  if (!frames.empty() && frames[0] == proxyFrame(0)) {
    for (int i = 0; i < kProxyFrames; ++i, ++next) {
      if (next >= frames.size() || frames[next] != proxyFrame(i)) {
        findings.add("proxy list cut or out of order at " + std::to_string(i));
        return 0;
      }
    }
  }
  std::vector<long> last(kProducers, -1);
  std::size_t checked = 0;
  for (; next < frames.size(); ++next, ++checked) {
    const std::string& frame = frames[next];
    int producer = -1;
    long sequence = -1;
    if (std::sscanf(frame.c_str(), "%d:%ld:", &producer, &sequence) != 2 || producer < 0 ||
        producer >= kProducers || sequence < 0 || frame != frameText(producer, sequence)) {
      findings.add("torn or foreign frame: " + frame);
      continue;
    }
    if (sequence <= last[producer]) {
      findings.add("producer " + std::to_string(producer) + " out of order: " + std::to_string(sequence) +
                   " after " + std::to_string(last[producer]));
    }
    last[producer] = sequence;
  }
  return checked;
}

// Ends the process if the run does not finish in time: a deadlock must fail
// the test, not hang it.
class Watchdog {
 public:
  Watchdog() : thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void watch() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (wake_.wait_for(hold, kWatchdogLimit, [this] { return done_; })) return;
    std::fprintf(stderr, "stress: no end after %lld s: deadlock\n",
                 static_cast<long long>(std::chrono::seconds(kWatchdogLimit).count()));
    std::fflush(stderr);
    std::_Exit(1);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

struct Counts {
  std::atomic<long> records{0};
  std::atomic<long> reads{0};
  std::atomic<long> readsAtLimit{0};
  std::atomic<long> framesChecked{0};
  std::atomic<long> forwardedReads{0};
  std::atomic<long> switches{0};
  std::atomic<long> bindings{0};
};

void produce(int producer, const std::atomic<bool>& running, Counts& counts) {
  long sequence = 0;
  for (; sequence < kMaxRecordsEach && running.load(std::memory_order_relaxed); ++sequence) {
    const std::string text = frameText(producer, sequence);
    std::string record;
    std::int32_t kind = velkor_test::kFrameKind;
    std::int32_t code = 0;
    switch (sequence % 5) {
      case 0:  // three fields: the third is stored
        record = "SRC|" + std::to_string(sequence) + "|" + text;
        break;
      case 1:  // one field: stored whole
        record = text;
        break;
      case 2:  // a frame by its code
        record = "||SRC|X|" + text + "|";
        kind = 0;
        code = velkor_test::kFrameCode;
        break;
      case 3:  // not a frame
        record = "SRC|X|" + text;
        kind = 1;
        code = 1;
        break;
      default:  // bad input: dropped without a read
        store(velkor_test::kFrameKind, 0, text.data(), -1);
        store(velkor_test::kFrameKind, 0, nullptr, 5);
        continue;
    }
    store(kind, code, record.data(), static_cast<std::int16_t>(record.size()));
  }
  counts.records += sequence;
}

void readFrames(const std::atomic<bool>& running, Counts& counts, Findings& findings) {
  FrameList frames;
  for (long i = 0; running.load(std::memory_order_relaxed); ++i) {
    // Now and then a take, which empties the store as it reads.
    if (i % 8 == 7) {
      Velkor_takeFrames(frames);
    } else {
      Velkor_getFrames(frames);
    }
    counts.framesChecked += static_cast<long>(checkRead(frames, findings));
    ++counts.reads;
    if (frames.size() == velkor_test::kCapacity) ++counts.readsAtLimit;
    if (!frames.empty() && frames[0] == proxyFrame(0)) ++counts.forwardedReads;
  }
}

// Switches recording off and on again now and then, and clears the store
// once a reader has seen it full (or after a while), so that both the limit
// and recording after a clear are reached.
void switchAndClear(const std::atomic<bool>& running, Counts& counts) {
  long fullSeen = 0;
  Clock::time_point lastClear = Clock::now();
  for (long i = 0; running.load(std::memory_order_relaxed); ++i) {
    if (i % 4 == 3) {
      Velkor_enableStorage(false);
      std::this_thread::yield();
      Velkor_enableStorage(true);
    }
    const long full = counts.readsAtLimit.load();
    if (full != fullSeen || Clock::now() - lastClear > std::chrono::milliseconds(250)) {
      Velkor_clearFrames();
      fullSeen = full;
      lastClear = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    ++counts.switches;
  }
}

// Binds the proxy for short spells, forwarding or not, and releases it.
void bindAndRelease(const std::atomic<bool>& running, Counts& counts, Findings& findings) {
  for (long i = 0; running.load(std::memory_order_relaxed); ++i) {
    if (!Velkor_Initialize(true, velkor_test::kTestProxy)) findings.add("binding the test proxy failed");
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    if (i % 3 == 0) Velkor_Initialize(false, nullptr);  // bound, not forwarding
    Velkor_UnInitialize();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // mostly local recording
    ++counts.bindings;
  }
}

TEST(Stress, EverythingAtOnceKeepsFramesWholeAndOrdered) {
  // Holding a reference of our own keeps the proxy's control block alive
  // across the bindings; it is set up before any thread starts.
  velkor_test::DynamicLibrary proxyLibrary(velkor_test::kTestProxy);
  ASSERT_TRUE(proxyLibrary.isOpen());
  auto controlFn = proxyLibrary.function<TestProxyControlFn>("test_proxy_control");
  ASSERT_NE(controlFn, nullptr);
  TestProxyControl& proxy = *controlFn();
  for (int i = 0; i < kProxyFrames; ++i) proxy.entries.push_back({proxyFrame(i)});

  Velkor_enableStorage(true);
  Watchdog watchdog;
  Findings findings;
  Counts counts;
  std::atomic<bool> running{true};
  std::atomic<int> producersLeft{kProducers};

  const Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  threads.reserve(kProducers + kReaders + 2);
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      produce(p, running, counts);
      --producersLeft;
    });
  }
  for (int r = 0; r < kReaders; ++r) threads.emplace_back([&] { readFrames(running, counts, findings); });
  threads.emplace_back([&] { switchAndClear(running, counts); });
  threads.emplace_back([&] { bindAndRelease(running, counts, findings); });

  while (Clock::now() - start < kRunTime && producersLeft.load() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  running = false;
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::printf(
      "stress: %.2f s: %ld records from %d producers, %ld reads by %d readers (%ld at the limit, "
      "%ld forwarded, %ld producer frames checked), %ld switch/clear rounds, %ld bind/release rounds\n",
      seconds, counts.records.load(), kProducers, counts.reads.load(), kReaders, counts.readsAtLimit.load(),
      counts.forwardedReads.load(), counts.framesChecked.load(), counts.switches.load(),
      counts.bindings.load());

  EXPECT_EQ(findings.count(), 0) << findings.summary();
  EXPECT_GT(counts.records.load(), 0);
  EXPECT_GT(counts.reads.load(), 0);
  EXPECT_GT(counts.switches.load(), 0);
  EXPECT_GT(counts.bindings.load(), 0);
  EXPECT_EQ(proxy.destroyCalls, proxy.getFramesCalls) << "every proxy list is handed back";
  EXPECT_EQ(proxy.liveLists, 0);

  // Still whole and usable afterwards.
  Velkor_UnInitialize();
  Velkor_clearFrames();
  velkor_test::storeText("after|the|run");
  EXPECT_EQ(velkor_test::currentFrames(), FrameList{"run"});
}

}  // namespace
