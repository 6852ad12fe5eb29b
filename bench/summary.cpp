#include "summary.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>

namespace velkor_bench {
namespace {

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

double medianTime(const std::map<int, double>& byRound) {
  std::vector<double> values;
  for (const auto& [round, time] : byRound) values.push_back(time);
  return median(values);
}

// The median over the rounds of the ratio within each round: the two
// figures of a round were measured seconds apart, under the same load.
double medianRatio(const std::map<int, double>& velkor, const std::map<int, double>& other) {
  std::vector<double> ratios;
  for (const auto& [round, time] : velkor) {
    const auto found = other.find(round);
    if (found != other.end() && found->second > 0) ratios.push_back(time / found->second);
  }
  return median(ratios);
}

void printRatio(std::ostream& out, const std::string& caseName, const std::string& against,
                double ratio) {
  if (ratio <= 0) return;
  out << "ratio " << caseName << " velkor/" << against << " = " << fixed(ratio, 2) << '\n';
}

}  // namespace

RoundCollector::RoundCollector(std::vector<Slot> slots, bool verbose)
    : ConsoleReporter(OO_Tabular), verbose_(verbose) {
  for (Slot& slot : slots) {
    std::string name = slot.name;
    slots_.emplace(std::move(name), std::move(slot));
  }
}

void RoundCollector::ReportRuns(const std::vector<Run>& runs) {
  if (verbose_) ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.run_type != Run::RT_Iteration) continue;
    const auto found = slots_.find(run.run_name.function_name);
    if (found == slots_.end()) continue;
    const Slot& slot = found->second;
    if (run.error_occurred) {
      std::cerr << run.benchmark_name() << ": " << run.error_message << '\n';
      failed_ = true;
      continue;
    }
    if (slot.round != lastRound_) {
      lastRound_ = slot.round;
      std::cerr << "round " << slot.round << " ...\n";
    }
    const double perIteration = run.GetAdjustedRealTime();  // in ns, see main
    const double perOperation =
        perIteration / static_cast<double>(timedCases()[slot.caseIndex].operationsPerIteration);
    times_[{slot.caseIndex, slot.design}][slot.round] = perOperation;
  }
}

const std::map<int, double>& RoundCollector::times(std::size_t caseIndex,
                                                   const std::string& design) const {
  static const std::map<int, double> none;
  const auto found = times_.find({caseIndex, design});
  return found == times_.end() ? none : found->second;
}

void printSummary(std::ostream& out, const RoundCollector& collector,
                  const std::vector<std::string>& designs, const std::vector<HeapFigures>& heap,
                  long long bareBytes, int rounds) {
  const std::vector<TimedCase>& cases = timedCases();
  out << "\nMedians of " << rounds << " interleaved rounds, ns per operation"
      << " (e1, e2: per read of the whole store; f: per frame, wall time)\n";
  out << "case ";
  for (const std::string& design : designs) out << ' ' << std::string(13 - std::min<std::size_t>(13, design.size()), ' ') << design;
  out << "  what\n";
  for (std::size_t c = 0; c < cases.size(); ++c) {
    out << cases[c].name << std::string(5 - cases[c].name.size(), ' ');
    for (const std::string& design : designs) {
      const std::map<int, double>& times = collector.times(c, design);
      const std::string cell = times.empty() ? "-" : fixed(medianTime(times), 1);
      out << ' ' << std::string(13 - std::min<std::size_t>(13, cell.size()), ' ') << cell;
    }
    out << "  " << cases[c].description << '\n';
  }

  out << "\ng: heap held by a full store (10000 frames of 64 bytes) and allocations\n";
  out << "design          heap bytes  allocs/64B frame  allocs/10B frame  allocs/frame off"
         "  allocs/read same list  allocs/read fresh list\n";
  char line[256];
  std::snprintf(line, sizeof line, "%-12s %13lld\n", "bare vector", bareBytes);
  out << line;
  for (const HeapFigures& h : heap) {
    std::snprintf(line, sizeof line, "%-12s %13lld %17.2f %17.2f %17.2f %22.0f %23.0f\n",
                  h.design.c_str(), h.fullStoreBytes, h.allocationsPerLongFrame,
                  h.allocationsPerShortFrame, h.allocationsPerFrameOff,
                  h.allocationsPerReadSameList, h.allocationsPerReadFreshList);
    out << line;
  }

  out << "\nRatios: time of velkor / time of the design, median of the per-round ratios"
         " (below 1: velkor is faster); e2 velkor/e1: velkor's read into the same list over"
         " its read into a fresh one; g: heap held\n";
  const std::string& velkor = designs.front();  // always the library
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const std::map<int, double>& mine = collector.times(c, velkor);
    for (std::size_t d = 1; d < designs.size(); ++d)
      printRatio(out, cases[c].name, designs[d], medianRatio(mine, collector.times(c, designs[d])));
    if (cases[c].name == "e2") {
      for (std::size_t e1 = 0; e1 < cases.size(); ++e1)
        if (cases[e1].name == "e1")
          printRatio(out, "e2", "e1", medianRatio(mine, collector.times(e1, velkor)));
    }
  }
  const HeapFigures& velkorHeap = heap.front();
  const auto heapRatio = [&](long long other) {
    return other > 0 ? static_cast<double>(velkorHeap.fullStoreBytes) / static_cast<double>(other) : 0;
  };
  printRatio(out, "g", "bare", heapRatio(bareBytes));
  for (std::size_t h = 1; h < heap.size(); ++h)
    printRatio(out, "g", heap[h].design, heapRatio(heap[h].fullStoreBytes));
}

}  // namespace velkor_bench
