// SPDX-License-Identifier: MIT
// The soak run: 16 producers storing at full speed, half of which read the
// store now and then and check that their own frames are in it in their
// order, three clients taking (one through Velkor_takeFrames, one through
// velkor_take_frames, one that also switches recording off and on between
// its takes), a thread binding and unbinding a proxy that calls back, and
// recording switched on and off, for a given number of seconds. Each
// checked phase begins with a change of the store's window (capacity and
// policy) while everyone runs; it takes effect at the next take.
//
// The run alternates two kinds of phase. In a checked phase recording is on
// and no proxy is bound: every frame stored must be taken exactly once or
// counted in the drop counts of the takes. In a free phase the binder and the
// switch run too: frames may then be discarded by a forwarded read or refused
// while recording is off, so a frame is taken at most once, and the taken and
// dropped frames together never outnumber the stored ones. Between phases
// every thread pauses and the store is drained, so each phase's figures stand
// on their own. Any other frame text, a frame out of its producer's order, a
// failed take or a pause that does not come is a failure.
//
// Usage: velkor_soak SECONDS PROXY_PATH
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velkor.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProducers = 16;
// Producers from this one on read the store every kSelfCheckEvery stores.
constexpr int kFirstSelfChecking = 8;
constexpr std::uint64_t kSelfCheckEvery = 128;
constexpr int kWorkers = kProducers + 4;  // producers, three clients, the binder
constexpr auto kCheckedPhase = std::chrono::milliseconds(150);
constexpr auto kFreePhase = std::chrono::milliseconds(150);
constexpr auto kPauseLimit = std::chrono::seconds(120);

// The windows the checked phases go round: producers meet slabs of other
// capacities and policies, and slabs taken up again.
struct Window {
  std::uint32_t capacity;
  int policy;
};
constexpr Window kWindows[] = {{VELKOR_DEFAULT_CAPACITY, VELKOR_KEEP_FIRST},
                               {7, VELKOR_KEEP_LATEST},
                               {65536, VELKOR_KEEP_FIRST},
                               {1000, VELKOR_KEEP_LATEST}};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "soak: FAILED: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Every worker checks `requested` between two calls; the controller changes
// the library's mode only while all of them wait here.
class Pause {
 public:
  void checkpoint() {
    if (!requested_.load(std::memory_order_acquire)) return;
    waiting_.fetch_add(1, std::memory_order_acq_rel);
    while (requested_.load(std::memory_order_acquire)) std::this_thread::yield();
    waiting_.fetch_sub(1, std::memory_order_acq_rel);
  }
  void stopAll() {
    requested_.store(true, std::memory_order_release);
    waitFor(kWorkers, "workers to pause");
  }
  void resumeAll() {
    requested_.store(false, std::memory_order_release);
    waitFor(0, "workers to resume");
  }

 private:
  void waitFor(int count, const char* what) {
    const auto limit = Clock::now() + kPauseLimit;
    while (waiting_.load(std::memory_order_acquire) != count) {
      if (Clock::now() > limit) fail(std::string("timed out waiting for ") + what + " (a hang)");
      std::this_thread::yield();
    }
  }
  std::atomic<bool> requested_{false};
  std::atomic<int> waiting_{0};
};

Pause pause;
std::atomic<bool> finished{false};
std::atomic<bool> freePhase{false};

// A producer's frame is "<producer> <sequence number>", the producer a hex
// digit, stored whole.
struct Producer {
  std::atomic<std::uint64_t> next{0};  // sequence number of the next frame
};
Producer producers[kProducers];

std::atomic<std::uint64_t> selfChecks{0};

bool parseProducerFrame(const char* data, std::size_t length, int& id, std::uint64_t& sequence);

// A read from the producer's own thread, after its stores returned: its
// frames still in the store are in its order, and none is newer than the
// last it stored.
void checkOwnFrames(int id, std::uint64_t last, FrameList& frames) {
  Velkor_getFrames(frames);
  bool any = false;
  std::uint64_t previous = 0;
  for (const std::string& frame : frames) {
    int owner = 0;
    std::uint64_t sequence = 0;
    if (!parseProducerFrame(frame.data(), frame.size(), owner, sequence) || owner != id) continue;
    if ((any && sequence <= previous) || sequence > last) {
      fail("producer " + std::to_string(id) + " reads frame " + std::to_string(sequence) + " after " +
           std::to_string(previous) + ", having stored up to " + std::to_string(last));
    }
    any = true;
    previous = sequence;
  }
  selfChecks.fetch_add(1, std::memory_order_relaxed);
}

void produce(int id) {
  char text[32];
  Producer& self = producers[id];
  FrameList frames;
  while (!finished.load(std::memory_order_relaxed)) {
    pause.checkpoint();
    const std::uint64_t sequence = self.next.load(std::memory_order_relaxed);
    const int length =
        std::snprintf(text, sizeof text, "%x %llu", id, static_cast<unsigned long long>(sequence));
    store(3, 0, text, static_cast<int16_t>(length));
    self.next.store(sequence + 1, std::memory_order_release);
    if (id >= kFirstSelfChecking && sequence % kSelfCheckEvery == 0) checkOwnFrames(id, sequence, frames);
  }
  pause.checkpoint();
}

// What the clients received in the current phase.
struct Received {
  std::mutex lock;
  std::vector<std::uint64_t> sequences[kProducers];
  std::uint64_t dropped = 0;
  std::uint64_t proxyFrames = 0;
};
Received received;

struct Totals {
  std::uint64_t stored = 0;
  std::uint64_t taken = 0;
  std::uint64_t dropped = 0;
  std::uint64_t proxyFrames = 0;
  std::uint64_t takes = 0;
  std::uint64_t checkedPhases = 0;
  std::uint64_t freePhases = 0;
};
Totals totals;
std::atomic<std::uint64_t> takeCount{0};
std::atomic<std::uint64_t> bindCount{0};
std::atomic<std::uint64_t> readyBinds{0};
std::atomic<std::uint64_t> switches{0};

bool parseProducerFrame(const char* data, std::size_t length, int& id, std::uint64_t& sequence) {
  if (length < 3 || data[1] != ' ') return false;
  if (data[0] >= '0' && data[0] <= '9') {
    id = data[0] - '0';
  } else if (data[0] >= 'a' && data[0] < 'a' + kProducers - 10) {
    id = data[0] - 'a' + 10;
  } else {
    return false;
  }
  sequence = 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (data[i] < '0' || data[i] > '9') return false;
    sequence = sequence * 10 + static_cast<std::uint64_t>(data[i] - '0');
  }
  return true;
}

// Sorts one take's frames into `received`; a producer's frames come in its
// own order.
template <typename Frames, typename TextOf>
void record(const Frames& frames, std::size_t count, TextOf textOf, std::uint64_t dropped) {
  std::vector<std::uint64_t> sequences[kProducers];
  std::uint64_t proxyFrames = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::pair<const char*, std::size_t> text = textOf(frames, i);
    int id = 0;
    std::uint64_t sequence = 0;
    if (parseProducerFrame(text.first, text.second, id, sequence)) {
      if (!sequences[id].empty() && sequences[id].back() >= sequence) {
        fail("producer " + std::to_string(id) + ": frame " + std::to_string(sequence) +
             " taken after frame " + std::to_string(sequences[id].back()));
      }
      sequences[id].push_back(sequence);
    } else if (std::string(text.first, text.second).rfind("proxy ", 0) == 0) {
      ++proxyFrames;
    } else {
      fail("unknown frame \"" + std::string(text.first, text.second) + "\"");
    }
  }
  std::lock_guard<std::mutex> guard(received.lock);
  for (int id = 0; id < kProducers; ++id) {
    received.sequences[id].insert(received.sequences[id].end(), sequences[id].begin(), sequences[id].end());
  }
  received.dropped += dropped;
  received.proxyFrames += proxyFrames;
  takeCount.fetch_add(1, std::memory_order_relaxed);
}

std::pair<const char*, std::size_t> textOfString(const FrameList& frames, std::size_t i) {
  return {frames[i].data(), frames[i].size()};
}

std::pair<const char*, std::size_t> textOfFrame(const VelkorFrames* const& frames, std::size_t i) {
  return {frames->frames[i].data, frames->frames[i].length};
}

// The clients take at changing intervals, from back to back to slower than
// the producers fill the store, so that it overflows now and then.
void waitBeforeTake(unsigned& round) {
  const unsigned step = round++ % 64;
  if (step >= 60) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } else if (step >= 32) {
    std::this_thread::sleep_for(std::chrono::milliseconds(step - 31));
  }
}

void takeWithCxx(FrameList& frames) {
  const std::uint64_t dropped = Velkor_takeFrames(frames);
  record(frames, frames.size(), textOfString, dropped);
}

void clientCxx() {
  FrameList frames;
  unsigned round = 0;
  while (!finished.load(std::memory_order_relaxed)) {
    pause.checkpoint();
    waitBeforeTake(round);
    takeWithCxx(frames);
  }
  pause.checkpoint();
}

void clientC() {
  unsigned round = 16;
  while (!finished.load(std::memory_order_relaxed)) {
    pause.checkpoint();
    waitBeforeTake(round);
    std::uint64_t dropped = 0;
    VelkorFrames* frames = velkor_take_frames(&dropped);
    if (frames == nullptr) fail("velkor_take_frames failed");
    record(static_cast<const VelkorFrames*>(frames), frames->count, textOfFrame, dropped);
    velkor_free_frames(frames);
  }
  pause.checkpoint();
}

// Takes like the others; in a free phase it also switches recording off
// before a take and on after it, so that producers meet the switch in
// every phase of a store, and a take meets frames stored just before the
// switch-off.
void clientSwitching() {
  FrameList frames;
  unsigned round = 40;
  while (!finished.load(std::memory_order_relaxed)) {
    pause.checkpoint();
    waitBeforeTake(round);
    const bool switching = freePhase.load(std::memory_order_acquire);
    if (switching && velkor_enable_storage(false) != 0) fail("velkor_enable_storage failed");
    takeWithCxx(frames);
    if (switching) {
      if (velkor_enable_storage(true) != 0) fail("velkor_enable_storage failed");
      switches.fetch_add(2, std::memory_order_relaxed);
    }
  }
  pause.checkpoint();
}

void bind(const char* proxyPath) {
  while (!finished.load(std::memory_order_relaxed)) {
    pause.checkpoint();
    if (!freePhase.load(std::memory_order_acquire)) {
      std::this_thread::yield();
      continue;
    }
    if (Velkor_Initialize(true, proxyPath)) readyBinds.fetch_add(1, std::memory_order_relaxed);
    bindCount.fetch_add(1, std::memory_order_relaxed);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    Velkor_UnInitialize();
  }
  pause.checkpoint();
}

// Checks one phase's frames, with every thread paused and the store
// drained: sequence numbers [first, end) of each producer were stored in it.
void checkPhase(bool checked, const std::uint64_t* first, const std::uint64_t* end) {
  std::uint64_t stored = 0;
  std::uint64_t taken = 0;
  for (int id = 0; id < kProducers; ++id) {
    std::vector<std::uint64_t>& sequences = received.sequences[id];
    std::sort(sequences.begin(), sequences.end());
    if (std::adjacent_find(sequences.begin(), sequences.end()) != sequences.end()) {
      fail("producer " + std::to_string(id) + ": a frame taken twice");
    }
    if (!sequences.empty() && (sequences.front() < first[id] || sequences.back() >= end[id])) {
      fail("producer " + std::to_string(id) + ": a frame from another phase");
    }
    stored += end[id] - first[id];
    taken += sequences.size();
    sequences.clear();
  }
  const std::uint64_t dropped = received.dropped;
  if (checked ? taken + dropped != stored : taken + dropped > stored) {
    fail(std::string(checked ? "checked" : "free") + " phase: " + std::to_string(stored) + " stored, " +
         std::to_string(taken) + " taken, " + std::to_string(dropped) + " dropped");
  }
  if (checked && received.proxyFrames != 0) fail("a proxy frame in a phase without a proxy");
  totals.stored += stored;
  totals.taken += taken;
  totals.dropped += dropped;
  totals.proxyFrames += received.proxyFrames;
  ++(checked ? totals.checkedPhases : totals.freePhases);
  received.dropped = 0;
  received.proxyFrames = 0;
}

// With everyone paused: unbinds, switches recording on, drains the store
// into the phase that ends, and checks it.
void endPhase(bool checked, std::uint64_t* first) {
  Velkor_UnInitialize();
  Velkor_Initialize(false, nullptr);
  Velkor_enableStorage(true);
  VelkorStatus status;
  velkor_get_status(&status);
  if (status.proxy_loaded || status.proxy_ready) fail("a proxy still bound after unbinding");
  FrameList rest;
  takeWithCxx(rest);
  std::uint64_t end[kProducers];
  for (int id = 0; id < kProducers; ++id) end[id] = producers[id].next.load(std::memory_order_acquire);
  checkPhase(checked, first, end);
  std::copy(end, end + kProducers, first);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SECONDS PROXY_PATH\n", argv[0]);
    return 2;
  }
  const auto duration = std::chrono::seconds(std::atoi(argv[1]));
  const char* proxyPath = argv[2];
  Velkor_enableStorage(true);

  std::vector<std::thread> threads;
  threads.reserve(kWorkers);
  for (int id = 0; id < kProducers; ++id) threads.emplace_back(produce, id);
  threads.emplace_back(clientCxx);
  threads.emplace_back(clientC);
  threads.emplace_back(clientSwitching);
  threads.emplace_back(bind, proxyPath);

  std::uint64_t first[kProducers] = {};
  const auto start = Clock::now();
  bool recording = true;
  std::uint64_t windowChanges = 0;
  while (Clock::now() - start < duration) {
    const Window& window = kWindows[windowChanges++ % (sizeof kWindows / sizeof kWindows[0])];
    if (velkor_set_retention(window.capacity, window.policy) != 0) fail("velkor_set_retention failed");
    std::this_thread::sleep_for(kCheckedPhase);
    pause.stopAll();
    endPhase(true, first);
    freePhase.store(true, std::memory_order_release);
    pause.resumeAll();

    // The free phase: the binder runs, and recording goes on and off.
    const auto phaseEnd = Clock::now() + kFreePhase;
    while (Clock::now() < phaseEnd) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      recording = !recording;
      if (velkor_enable_storage(recording) != 0) fail("velkor_enable_storage failed");
      switches.fetch_add(1, std::memory_order_relaxed);
    }
    pause.stopAll();
    freePhase.store(false, std::memory_order_release);
    endPhase(false, first);
    recording = true;
    pause.resumeAll();
  }
  finished.store(true);
  pause.resumeAll();
  for (std::thread& thread : threads) thread.join();

  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf(
      "soak: %.0f s: %llu frames stored, %llu taken, %llu dropped (counted), %llu proxy frames, %llu takes,"
      " %llu binds (%llu ready), %llu switches, %llu window changes, %llu producers' own reads, %llu checked"
      " and %llu free phases\n",
      seconds, static_cast<unsigned long long>(totals.stored), static_cast<unsigned long long>(totals.taken),
      static_cast<unsigned long long>(totals.dropped), static_cast<unsigned long long>(totals.proxyFrames),
      static_cast<unsigned long long>(takeCount.load()), static_cast<unsigned long long>(bindCount.load()),
      static_cast<unsigned long long>(readyBinds.load()), static_cast<unsigned long long>(switches.load()),
      static_cast<unsigned long long>(windowChanges), static_cast<unsigned long long>(selfChecks.load()),
      static_cast<unsigned long long>(totals.checkedPhases),
      static_cast<unsigned long long>(totals.freePhases));
  return 0;
}
