// SPDX-License-Identifier: MIT
#include "contended_latency.h"

#include <x86intrin.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <thread>

#include "pinned_to.h"
#include "records.h"
#include "store_timing.h"

namespace velkor_bench {
namespace {

using Clock = std::chrono::steady_clock;

// Times single stores from several producer threads while one client thread keeps emptying the
// same design, and turns the timings into percentile rows. measureContendedLatency walks the
// paces, measureAtPace rotates the designs through the rounds, and runOnce starts and joins the
// threads of one run. Each producer adds only to its own histogram; these are merged after the
// joins, so no two threads write to the same one. Histograms and totals add up over all rounds of
// a design before a percentile is read.
constexpr int kClientCpu = 0;  // the last CPU of the process's set
// Each producer's pace in the paced runs: 2 million stores a second from all
// of them, below what either design keeps with 8 producers and a fifth of
// what a take every millisecond empties, so that every store is kept.
constexpr double kPacedStoresPerSecond = 250e3;

// Only the client thread writes these during a run, and they are read after it has been joined, so
// plain integers are enough.
struct Totals {
  std::uint64_t received = 0;
  std::uint64_t dropped = 0;
};

// The client: takes every millisecond until told to stop, then once more,
// and reads every byte it takes.
void takeEveryMillisecond(const Design& design, const std::atomic<bool>& stop, Totals& totals) {
  const PinnedTo clientCpu(kClientCpu);
  Clock::time_point next = Clock::now();
  unsigned sum = 0;
  const auto takeOnce = [&] {
    // A new list for each take, because takeFrames() expects `out` to come in empty.
    FrameList list;
    totals.dropped += design.takeFrames(list);
    totals.received += list.size();
    for (const std::string& frame : list)
      sum = std::accumulate(frame.begin(), frame.end(), sum, [](unsigned total, char byte) {
        return total + static_cast<unsigned char>(byte);
      });
  };
  while (!stop.load(std::memory_order_relaxed)) {
    // The deadline moves on from the last deadline, not from the current time, so a late take does
    // not shift the later ones. If the take due at 1 ms ends at 3.5 ms, those due at 2 and 3 ms
    // follow at once and the one due at 4 ms sleeps again.
    next += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(next);
    takeOnce();
  }
  takeOnce();
  // Adding the sum to a static atomic gives the byte reads a lasting effect, so that the compiler
  // does not drop them as unused work.
  static std::atomic<unsigned> checksum{0};
  checksum.fetch_add(sum, std::memory_order_relaxed);
}

// One run: kProducers producers store case a for `seconds`, flat out or
// each at `storesPerSecond`, every store timed on its own into the
// producer's histogram.
void runOnce(const Design& design, double storesPerSecond, double seconds, double perTick, Histogram& merged,
             Totals& totals) {
  static const Record record = threeFieldFrame();
  // Frames or drops left from earlier use would be counted by this run's takes, and received plus
  // dropped would no longer match the stores.
  design.clearFrames();
  design.enableStorage(true);
  std::atomic<bool> stop{false};
  std::atomic<bool> start{false};
  // The client's last take comes after the producers' last stores.
  std::atomic<bool> stopClient{false};
  std::thread client([&] { takeEveryMillisecond(design, stopClient, totals); });
  // The gap between two stores in counter ticks: 250e3 stores a second is 4000 ns, which at 0.5 ns
  // a tick makes 8000 ticks. 0 means no waiting.
  const auto ticksPerStore =
      storesPerSecond > 0 ? static_cast<unsigned long long>(1e9 / storesPerSecond / perTick) : 0ULL;
  std::vector<std::unique_ptr<Histogram>> histograms;
  std::vector<std::thread> producers;
  for (std::size_t i = 0; i < kProducers; ++i) histograms.push_back(std::make_unique<Histogram>());
  const auto store = design.store;
  for (std::size_t i = 0; i < kProducers; ++i) {
    // `i` is captured by value because the loop changes it; what is captured by reference outlives
    // the threads, which are joined below.
    producers.emplace_back([&, i] {
      Histogram& histogram = *histograms[i];
      while (!start.load(std::memory_order_acquire)) std::this_thread::yield();
      const char* const data = record.data();
      const std::int16_t length = record.length();
      unsigned long long due = __rdtsc();
      while (!stop.load(std::memory_order_relaxed)) {
        // `stop` is read once per 1000 stores to keep its load out of most iterations. A producer
        // therefore finishes its batch after the stop, which takes up to about 4 ms at 250e3
        // stores a second.
        for (int n = 0; n < 1000; ++n) {
          if (ticksPerStore != 0) {
            // The due time moves by a fixed step whatever the last store took, so a slow store
            // shortens the next wait and the average pace holds. The wait ends before `begin` is
            // read and is not part of the figure.
            due += ticksPerStore;
            while (__rdtsc() < due) _mm_pause();
          }
          const unsigned long long begin = __rdtsc();
          store(record.kind, record.code, data, length);
          histogram.add(static_cast<double>(__rdtsc() - begin) * perTick);
        }
      }
    });
  }
  // Producers yield until this store, so none starts before all of them exist.
  start.store(true, std::memory_order_release);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.store(true, std::memory_order_relaxed);
  for (std::thread& producer : producers) producer.join();
  stopClient.store(true, std::memory_order_relaxed);
  client.join();
  // Recording stays on until the producers have joined: a store refused because it is off would be
  // in a histogram but neither received nor counted as dropped.
  design.enableStorage(false);
  design.clearFrames();
  for (const auto& histogram : histograms) merged.merge(*histogram);
}

std::vector<ContendedLatency> measureAtPace(const std::vector<ContendedDesign>& designs,
                                            double storesPerSecond, double seconds, int rounds);

}  // namespace

std::vector<ContendedLatency> measureContendedLatency(const std::vector<ContendedDesign>& designs,
                                                      double seconds, int rounds) {
  std::vector<ContendedLatency> figures;
  for (const double pace : {0.0, kPacedStoresPerSecond}) {
    std::vector<ContendedLatency> paced = measureAtPace(designs, pace, seconds, rounds);
    figures.insert(figures.end(), paced.begin(), paced.end());
  }
  return figures;
}

namespace {

std::vector<ContendedLatency> measureAtPace(const std::vector<ContendedDesign>& designs,
                                            double storesPerSecond, double seconds, int rounds) {
  const double perTick = nanosecondsPerTick();
  std::vector<std::unique_ptr<Histogram>> histograms;
  std::vector<Totals> totals(designs.size());
  for (std::size_t d = 0; d < designs.size(); ++d) histograms.push_back(std::make_unique<Histogram>());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < designs.size(); ++k) {
      // Each round starts one design further on, so no design always runs first. With three
      // designs the orders are 0 1 2, then 1 2 0, then 2 0 1.
      const std::size_t d = (k + static_cast<std::size_t>(round)) % designs.size();
      runOnce(*designs[d].design, storesPerSecond, seconds, perTick, *histograms[d], totals[d]);
    }
  }
  std::vector<ContendedLatency> figures;
  for (std::size_t d = 0; d < designs.size(); ++d) {
    const Histogram& histogram = *histograms[d];
    ContendedLatency f;
    f.design = designs[d].design->name;
    f.pace = storesPerSecond;
    f.countsDrops = designs[d].countsDrops;
    f.p50 = histogram.percentile(0.50);
    f.p99 = histogram.percentile(0.99);
    f.p999 = histogram.percentile(0.999);
    f.max = histogram.max();
    f.stores = histogram.total();
    f.received = totals[d].received;
    f.dropped = totals[d].dropped;
    figures.push_back(f);
  }
  return figures;
}

}  // namespace

// With drops counted, 1000 stores need, say, 990 received and 10 dropped. Without, the result is
// true and the sums are not compared.
bool accountedFor(const ContendedLatency& figures) {
  return !figures.countsDrops || figures.received + figures.dropped == figures.stores;
}

void printContendedLatency(std::ostream& out, const std::vector<ContendedLatency>& figures) {
  out << "\np8: " << kProducers
      << " producers storing case a flat out while a client takes every millisecond (on the\n"
         "last CPU); each store timed alone (time-stamp counter), ns, over the stores of all producers\n"
         "and runs\n";
  out << "design          pace          p50       p99     p99.9         max      stores  received   "
         "dropped\n";
  char line[256];
  for (const ContendedLatency& f : figures) {
    const std::string pace =
        f.pace > 0 ? std::to_string(static_cast<int>(f.pace / 1e3)) + "k/s each" : "flat out";
    // The temporary strings behind the c_str() pointers live until the end of this full statement,
    // so they are still valid while snprintf reads them. A row longer than the buffer is cut, not
    // overrun.
    std::snprintf(line, sizeof line, "%-15s %-12s %5.0f %9.0f %9.0f %11.0f %11llu %9llu %9s\n",
                  f.design.c_str(), pace.c_str(), f.p50, f.p99, f.p999, f.max,
                  static_cast<unsigned long long>(f.stores), static_cast<unsigned long long>(f.received),
                  f.countsDrops ? std::to_string(f.dropped).c_str() : "-");
    out << line;
    if (!accountedFor(f)) out << f.design << ": frames neither received nor counted as dropped\n";
  }
  // Rows come in groups of one pace, velkor first.
  for (std::size_t i = 0; i < figures.size(); ++i) {
    const ContendedLatency& first = figures[i];
    // Both `j` and `i` advance here, so `i` ends on the last row of the group and the outer ++i
    // moves to the next pace. With two rows per pace, i = 0 compares row 1 with row 0, and the
    // next group starts at i = 2. The exact comparison of doubles works because each pace is
    // copied unchanged into its rows.
    for (std::size_t j = i + 1; j < figures.size() && figures[j].pace == first.pace; ++j, ++i) {
      // Avoids dividing by zero; `continue` still advances both indices.
      if (figures[j].p999 <= 0) continue;
      std::snprintf(line, sizeof line, "ratio p8 (%s) %s/%s p99.9 = %.2f\n",
                    first.pace > 0 ? "paced" : "flat out", first.design.c_str(), figures[j].design.c_str(),
                    first.p999 / figures[j].p999);
      out << line;
    }
  }
}

}  // namespace velkor_bench
