// SPDX-License-Identifier: MIT
#include "producer_latency.h"

#include <pthread.h>
#include <sched.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <numeric>
#include <thread>

#include "pinned_to.h"
#include "records.h"
#include "store_timing.h"
#include "velkor.h"

namespace velkor_bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Client {
  const char* name;
  // Takes the whole store; adds the frames taken and the drops counted.
  void (*take)(FrameList& list, std::uint64_t& received, std::uint64_t& dropped);
};

// Both clients read every byte they take, as a consumer does: a client
// that never looks at its frames would leave their buffers in the
// producer's cache, which no real one does.
unsigned readBytes(const char* data, std::size_t size) {
  return std::accumulate(data, data + size, 0U,
                         [](unsigned sum, char byte) { return sum + static_cast<unsigned char>(byte); });
}

std::atomic<unsigned> checksum{0};

void takeCpp(FrameList& list, std::uint64_t& received, std::uint64_t& dropped) {
  dropped += Velkor_takeFrames(list);
  received += list.size();
  unsigned sum = 0;
  for (const std::string& frame : list) sum += readBytes(frame.data(), frame.size());
  checksum.fetch_add(sum, std::memory_order_relaxed);
}

void takeC(FrameList&, std::uint64_t& received, std::uint64_t& dropped) {
  std::uint64_t count = 0;
  VelkorFrames* frames = velkor_take_frames(&count);
  if (frames == nullptr) return;
  received += frames->count;
  dropped += count;
  unsigned sum = 0;
  for (std::size_t i = 0; i < frames->count; ++i)
    sum += readBytes(frames->frames[i].data, frames->frames[i].length);
  checksum.fetch_add(sum, std::memory_order_relaxed);
  velkor_free_frames(frames);
}

// Flat out, and paced below what a take every millisecond empties, so
// that every store of the paced runs is kept: the flat-out producer of the
// C++ take fills the store within the millisecond and then mostly drops,
// which costs one atomic load, while that of the slower C take keeps more.
struct Pace {
  const char* name;
  double storesPerSecond;  // 0: as fast as it can
};

constexpr int kProducerCpu = 0;
constexpr int kClientCpu = 1;

LatencyFigures run(const Client& client, const Pace& pace, double seconds, double perTick) {
  const PinnedTo producerCpu(kProducerCpu);
  static const Record record = threeFieldFrame();
  Velkor_clearFrames();
  Velkor_enableStorage(true);
  LatencyFigures figures;
  figures.client = client.name;
  figures.pace = pace.name;
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    const PinnedTo clientCpu(kClientCpu);
    FrameList list;
    Clock::time_point next = Clock::now();
    while (!stop.load(std::memory_order_relaxed)) {
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
      client.take(list, figures.received, figures.dropped);
    }
    client.take(list, figures.received, figures.dropped);
  });
  Histogram histogram;
  const Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const char* const data = record.data();
  const std::int16_t length = record.length();
  const auto ticksPerStore =
      pace.storesPerSecond > 0 ? static_cast<unsigned long long>(1e9 / pace.storesPerSecond / perTick) : 0ULL;
  unsigned long long due = __rdtsc();
  while (Clock::now() < end) {
    for (int i = 0; i < 1000; ++i) {
      if (ticksPerStore != 0) {
        due += ticksPerStore;
        while (__rdtsc() < due) _mm_pause();
      }
      const unsigned long long start = __rdtsc();
      store(record.kind, record.code, data, length);
      histogram.add(static_cast<double>(__rdtsc() - start) * perTick);
    }
  }
  stop = true;
  poller.join();
  Velkor_enableStorage(false);
  Velkor_clearFrames();
  figures.p50 = histogram.percentile(0.50);
  figures.p99 = histogram.percentile(0.99);
  figures.p999 = histogram.percentile(0.999);
  figures.max = histogram.max();
  figures.stores = histogram.total();
  return figures;
}

}  // namespace

std::vector<LatencyFigures> measureProducerLatency(double seconds) {
  const double perTick = nanosecondsPerTick();
  static const Client clients[] = {{"Velkor_takeFrames", takeCpp}, {"velkor_take_frames", takeC}};
  static const Pace paces[] = {{"flat out", 0}, {"5M/s", 5e6}};
  std::vector<LatencyFigures> figures;
  for (const Pace& pace : paces) {
    std::transform(std::begin(clients), std::end(clients), std::back_inserter(figures),
                   [&](const Client& client) { return run(client, pace, seconds, perTick); });
  }
  return figures;
}

bool accountedFor(const LatencyFigures& figures) {
  return figures.received + figures.dropped == figures.stores;
}

void printLatency(std::ostream& out, const std::vector<LatencyFigures>& figures) {
  out << "\np: one producer storing case a while a client takes every millisecond, each on a CPU of\n"
         "its own, flat out and paced at 5 million stores a second (half what a take every\n"
         "millisecond empties); the producer's time per store (each timed alone, time-stamp\n"
         "counter), ns\n";
  out << "client              pace          p50       p99     p99.9         max      stores  received   "
         "dropped\n";
  char line[256];
  for (const LatencyFigures& f : figures) {
    std::snprintf(line, sizeof line, "%-19s %-9s %8.0f %9.0f %9.0f %11.0f %11llu %9llu %9llu\n",
                  f.client.c_str(), f.pace.c_str(), f.p50, f.p99, f.p999, f.max,
                  static_cast<unsigned long long>(f.stores), static_cast<unsigned long long>(f.received),
                  static_cast<unsigned long long>(f.dropped));
    out << line;
  }
  for (const LatencyFigures& f : figures) {
    if (!accountedFor(f)) out << f.client << ": frames neither received nor counted as dropped\n";
  }
  // Rows come in pairs of one pace: the C++ take, then the C take.
  for (std::size_t i = 0; i + 1 < figures.size(); i += 2) {
    if (figures[i].p999 <= 0) continue;
    std::snprintf(line, sizeof line, "ratio p (%s) velkor_take_frames/Velkor_takeFrames p99.9 = %.2f\n",
                  figures[i].pace.c_str(), figures[i + 1].p999 / figures[i].p999);
    out << line;
  }
}

}  // namespace velkor_bench
