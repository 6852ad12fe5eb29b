// SPDX-License-Identifier: MIT
#include "summary.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <utility>

namespace velkor_bench {
namespace {

// Files the timings of Google Benchmark's runs and turns them into the final tables and ratios.
// RoundCollector gets the registered slots, finds the slot of each finished run by name, and keeps
// nanoseconds per operation and counters by case, design and round. printSummary() then reads
// those maps: its time tables show medians over the rounds, while its time ratios are formed
// within each round before the median is taken. A missing time is an empty map, shown as a dash,
// and its median is 0, which printRatio() leaves out.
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

// Operations per second from nanoseconds per operation, with an SI prefix.
std::string perSecond(double nanoseconds) {
  // A time of 0 or less has no meaningful rate. Otherwise 50 ns gives 1e9 / 50 = 2e7, printed as
  // 20.00 M/s.
  if (nanoseconds <= 0) return "-";
  const double rate = 1e9 / nanoseconds;
  if (rate >= 1e9) return fixed(rate / 1e9, 2) + " G/s";
  if (rate >= 1e6) return fixed(rate / 1e6, 2) + " M/s";
  if (rate >= 1e3) return fixed(rate / 1e3, 2) + " k/s";
  return fixed(rate, 1) + " /s";
}

// Two decimals, or four for a ratio far below 1, so that it is not shown
// as 0.00.
std::string ratioText(double ratio) { return fixed(ratio, ratio < 0.095 ? 4 : 2); }

// The round numbers play no part here, and an empty map gives 0.
double medianOf(const std::map<int, double>& byRound) {
  std::vector<double> values;
  values.reserve(byRound.size());
  for (const auto& [round, value] : byRound) values.push_back(value);
  return median(values);
}

// The median over the rounds of the ratio within each round: the two
// figures of a round were measured seconds apart, under the same load.
double medianRatio(const std::map<int, double>& velkor, const std::map<int, double>& other) {
  std::vector<double> ratios;
  for (const auto& [round, time] : velkor) {
    // A round that either side lacks is left out, so both times of a ratio come from the same
    // round. Times of 10 and 12 against 20 and 16 give 0.5 and 0.75, hence a median of 0.625.
    const auto found = other.find(round);
    if (found != other.end() && found->second > 0) ratios.push_back(time / found->second);
  }
  return median(ratios);
}

void printRatio(std::ostream& out, const std::string& caseName, const std::string& mine,
                const std::string& against, double ratio) {
  // A ratio of 0 means there was nothing to compare, for example when a design was not run on this
  // case.
  if (ratio <= 0) return;
  out << "ratio " << caseName << ' ' << mine << '/' << against << " = " << ratioText(ratio) << '\n';
}

// The sizes are unsigned, so min() keeps the subtraction from wrapping: a text wider than the
// column gets no padding and is printed whole.
std::string padLeft(const std::string& text, std::size_t width) {
  return std::string(width - std::min(width, text.size()), ' ') + text;
}

std::string padRight(const std::string& text, std::size_t width) {
  return text + std::string(width - std::min(width, text.size()), ' ');
}

// Widths in characters, shared by the header and the rows so that the columns line up.
constexpr std::size_t kCaseWidth = 5;
constexpr std::size_t kCellWidth = 13;

void printHeader(std::ostream& out, const std::vector<std::string>& designs) {
  out << padRight("case", kCaseWidth);
  for (const std::string& design : designs) out << ' ' << padLeft(design, kCellWidth);
  out << '\n';
}

// Returns cases.size() when no case has this name, so a caller must compare the result with the
// size before using it as an index.
std::size_t caseIndex(const std::vector<TimedCase>& cases, const std::string& name) {
  for (std::size_t c = 0; c < cases.size(); ++c)
    if (cases[c].name == name) return c;
  return cases.size();
}

}  // namespace

RoundCollector::RoundCollector(std::vector<Slot> slots, bool verbose)
    : ConsoleReporter(OO_Tabular), verbose_(verbose) {
  for (Slot& slot : slots) {
    // The key needs its own copy of the name, because the slot is moved into the map whole, name
    // included.
    std::string name = slot.name;
    slots_.emplace(std::move(name), std::move(slot));
  }
}

// Google Benchmark's own description of the machine, except its warning
// that the benchmark library was built without NDEBUG (Debian builds it so):
// that warning is about Google Benchmark's bookkeeping between iterations,
// which no figure here includes.
bool RoundCollector::ReportContext(const Context& context) {
  // The base class's ReportContext() is not called, so its set-up is done here: the verbose rows
  // need the name width, and the header state must start fresh.
  name_field_width_ = context.name_field_width;
  printed_header_ = false;
  prev_counters_.clear();
  std::ostream& out = GetErrorStream();
  char when[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S%z", &local);
  out << when << '\n';
  if (Context::executable_name != nullptr) out << "Running " << Context::executable_name << '\n';
  const benchmark::CPUInfo& cpu = context.cpu_info;
  out << "Run on (" << cpu.num_cpus << " X " << fixed(cpu.cycles_per_second / 1e6, 2) << " MHz CPU"
      << (cpu.num_cpus > 1 ? "s" : "") << ")\n";
  if (!cpu.caches.empty()) out << "CPU Caches:\n";
  for (const benchmark::CPUInfo::CacheInfo& cache : cpu.caches) {
    out << "  L" << cache.level << ' ' << cache.type << ' ' << cache.size / 1024 << " KiB";
    // Gives the number of such caches: 16 CPUs with 2 sharing each cache print (x8). A sharing
    // count of 0 is skipped, as it would divide by zero.
    if (cache.num_sharing != 0) out << " (x" << cpu.num_cpus / cache.num_sharing << ')';
    out << '\n';
  }
  if (!cpu.load_avg.empty()) {
    out << "Load Average:";
    for (std::size_t i = 0; i < cpu.load_avg.size(); ++i)
      out << (i == 0 ? " " : ", ") << fixed(cpu.load_avg[i], 2);
    out << '\n';
  }
  if (cpu.scaling == benchmark::CPUInfo::ENABLED)
    out << "CPU frequency scaling is enabled: figures may move with the clock rate\n";
  out << "Timing: libvelkor.so and the designs are built with -O2 -DNDEBUG; every figure is timed\n"
         "by hand around the measured calls only. (Debian's Google Benchmark library is built\n"
         "without NDEBUG; that affects only its own work between the timed calls.)\n";
  // Returning false would tell Google Benchmark not to run the benchmarks.
  return true;
}

void RoundCollector::ReportRuns(const std::vector<Run>& runs) {
  // Verbosity affects only the printing of each run; the figures are filed either way.
  if (verbose_) ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // Aggregate rows, which appear when repetitions are asked for, carry the same function name
    // and would overwrite the figure of a real run.
    if (run.run_type != Run::RT_Iteration) continue;
    // function_name is the name given at registration. The full benchmark_name() may add suffixes
    // such as the minimum time or the iteration count, and would then not match a slot.
    const auto found = slots_.find(run.run_name.function_name);
    if (found == slots_.end()) continue;
    const Slot& slot = found->second;
    // A failed run files no figure, so its round is absent from the medians, and failed_ makes the
    // program exit with 1.
    if (run.error_occurred) {
      std::cerr << run.benchmark_name() << ": " << run.error_message << '\n';
      failed_ = true;
      continue;
    }
    // Slots are registered round by round, so in that order this prints one progress line per
    // round.
    if (slot.round != lastRound_) {
      lastRound_ = slot.round;
      std::cerr << "round " << slot.round << " ...\n";
    }
    const double perIteration = run.GetAdjustedRealTime();  // in ns, see main
    // One iteration may cover a whole batch: 25000 ns for 1000 operations is filed as 25 ns.
    const double perOperation =
        perIteration / static_cast<double>(timedCases()[slot.caseIndex].operationsPerIteration);
    const Key key{slot.caseIndex, slot.design};
    // Kept by round rather than in a plain list, so that medianRatio() can pair two designs' times
    // from the same round.
    times_[key][slot.round] = perOperation;
    for (const auto& [name, value] : run.counters) counters_[{key, name}][slot.round] = value.value;
  }
}

const std::map<int, double>& RoundCollector::times(std::size_t caseIndex, const std::string& design) const {
  // The function returns a reference, so the empty result has to be a static map that outlives the
  // call. Callers test it with empty() or let the median come out as 0.
  static const std::map<int, double> none;
  const auto found = times_.find({caseIndex, design});
  return found == times_.end() ? none : found->second;
}

const std::map<int, double>& RoundCollector::counter(std::size_t caseIndex, const std::string& design,
                                                     const std::string& name) const {
  static const std::map<int, double> none;
  const auto found = counters_.find({{caseIndex, design}, name});
  return found == counters_.end() ? none : found->second;
}

// Neither designs nor heap may be empty, and both must have the library first, since the ratios at
// the end take front() of each as the numerator. The heap list may hold fewer designs, because its
// rows carry their own names.
void printSummary(std::ostream& out, const RoundCollector& collector, const std::vector<std::string>& designs,
                  const std::vector<HeapFigures>& heap, long long bareBytes, int rounds) {
  const std::vector<TimedCase>& cases = timedCases();
  // Formats one table cell from the median time, as a rate or as nanoseconds with one decimal. A
  // dash marks a case without times, such as a threaded case on a design that is not thread-safe.
  const auto cell = [&](std::size_t c, const std::string& design, bool rate) {
    const std::map<int, double>& times = collector.times(c, design);
    if (times.empty()) return std::string("-");
    const double time = medianOf(times);
    return rate ? perSecond(time) : fixed(time, 1);
  };

  out << "\nCases (one operation is):\n";
  for (const TimedCase& timed : cases)
    out << padRight(timed.name, kCaseWidth) << ' ' << timed.description << "; per " << timed.operation
        << '\n';

  out << "\nns per operation, medians of " << rounds << " interleaved rounds\n";
  printHeader(out, designs);
  for (std::size_t c = 0; c < cases.size(); ++c) {
    out << padRight(cases[c].name, kCaseWidth);
    for (const std::string& design : designs) out << ' ' << padLeft(cell(c, design, false), kCellWidth);
    out << '\n';
  }

  out << "\nOperations per second, from the same medians (d8, o8, f, f16: all threads together)\n";
  printHeader(out, designs);
  for (std::size_t c = 0; c < cases.size(); ++c) {
    out << padRight(cases[c].name, kCaseWidth);
    for (const std::string& design : designs) out << ' ' << padLeft(cell(c, design, true), kCellWidth);
    out << '\n';
  }

  out << "\nPer thread in the threaded cases: each producer's own time in its stores / its stores,\n"
         "ns, mean over the threads and (after the slash) the slowest thread, medians of the rounds\n";
  printHeader(out, designs);
  for (std::size_t c = 0; c < cases.size(); ++c) {
    // A thread count of 0 marks a case that does not use the producer threads, so it has no row
    // here.
    if (cases[c].threads == 0) continue;
    out << padRight(cases[c].name, kCaseWidth);
    for (const std::string& design : designs) {
      // The two medians are taken separately, so the mean and the slowest thread shown in one cell
      // may come from different rounds.
      const std::map<int, double>& mean = collector.counter(c, design, kThreadCounter);
      const std::map<int, double>& slowest = collector.counter(c, design, kSlowestThreadCounter);
      const std::string text =
          mean.empty() ? "-" : fixed(medianOf(mean), 1) + "/" + fixed(medianOf(slowest), 1);
      out << ' ' << padLeft(text, kCellWidth);
    }
    out << '\n';
  }

  out << "\ng: heap held by a full store (" << kReadFrames << " frames of " << kReadFrameSize
      << " bytes) and allocations\n";
  out << "design          heap bytes  allocs/64B frame  allocs/10B frame  allocs/frame off"
         "  allocs/read same list  allocs/read fresh list\n";
  char line[256];
  // The bare vector is a baseline for heap bytes alone, so its row has no allocation columns.
  std::snprintf(line, sizeof line, "%-12s %13lld\n", "bare vector", bareBytes);
  out << line;
  for (const HeapFigures& h : heap) {
    // The field widths match the spacing of the heading above; a changed heading needs its width
    // changed here as well.
    std::snprintf(line, sizeof line, "%-12s %13lld %17.2f %17.2f %17.2f %22.0f %23.0f\n", h.design.c_str(),
                  h.fullStoreBytes, h.allocationsPerLongFrame, h.allocationsPerShortFrame,
                  h.allocationsPerFrameOff, h.allocationsPerReadSameList, h.allocationsPerReadFreshList);
    out << line;
  }
  out << "\ng, polling in steady state: allocations per kept 64-byte frame for a client that takes into\n"
         "the same list, and for one that gets then clears; heap the recorder holds after a full store\n"
         "was taken into a list that held a full store (the caller's list not counted)\n";
  out << "design        allocs/frame take  allocs/frame get+clear  heap bytes after take\n";
  for (const HeapFigures& h : heap) {
    std::snprintf(line, sizeof line, "%-12s %18.4f %23.4f %22lld\n", h.design.c_str(),
                  h.allocationsPerFrameTaking, h.allocationsPerFrameGetClear, h.heldAfterTakeBytes);
    out << line;
  }

  out << "\nRatios: time of velkor / time of the design, median of the per-round ratios"
         " (below 1: velkor is faster); e2 velkor/e1: velkor's read into the same list over"
         " its read into a fresh one; h take/get+clear: a take over a getFrames() then"
         " clearFrames() of the same store; g: heap held\n";
  const std::string& velkor = designs.front();  // always the library
  // These two cases serve as denominators for other cases, so they are looked up once, by name,
  // before the loop.
  const std::size_t e1 = caseIndex(cases, "e1");
  const std::size_t getThenClear = caseIndex(cases, "hgc");
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const std::map<int, double>& mine = collector.times(c, velkor);
    // Starts at 1 because designs[0] is the library itself.
    for (std::size_t d = 1; d < designs.size(); ++d)
      printRatio(out, cases[c].name, velkor, designs[d], medianRatio(mine, collector.times(c, designs[d])));
    if (cases[c].name == "e2" && e1 < cases.size())
      printRatio(out, "e2", velkor, "e1", medianRatio(mine, collector.times(e1, velkor)));
    if (cases[c].name == "h" && getThenClear < cases.size()) {
      // This loop includes the library, so its take is also set against its own get and clear.
      for (const std::string& design : designs)
        printRatio(out, "h", velkor + " take", design + " get+clear",
                   medianRatio(mine, collector.times(getThenClear, design)));
    }
  }
  const HeapFigures& velkorHeap = heap.front();
  // The cast comes before the division, as whole numbers would turn 900000 / 1000000 into 0. A
  // size of 0 or less yields 0, so no line is printed.
  const auto heapRatio = [&](long long other) {
    return other > 0 ? static_cast<double>(velkorHeap.fullStoreBytes) / static_cast<double>(other) : 0;
  };
  printRatio(out, "g", velkor, "bare", heapRatio(bareBytes));
  for (std::size_t h = 1; h < heap.size(); ++h)
    printRatio(out, "g", velkor, heap[h].design, heapRatio(heap[h].fullStoreBytes));
}

}  // namespace velkor_bench
