#include "timed_cases.h"

#include <chrono>

#include "producer_pool.h"
#include "records.h"

namespace velkor_bench {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// After the timed loop: the store must hold exactly the `expected` frames
// stored since it was last emptied, or the design did not do the work that
// was timed.
void checkStored(benchmark::State& state, const Design& design, std::size_t expected) {
  FrameList out;
  design.getFrames(out);
  if (out.size() != expected) state.SkipWithError("the design stored a wrong number of frames");
}

// Batches that fit below the 10000-frame limit, so the drop path is never
// what is timed.
constexpr std::size_t kBatchesPerClear = (10000 - 1) / kBatch;

// Stores one batch of `record` per iteration; the store is emptied, outside
// the time, whenever one more batch would not fit.
void storeBatches(benchmark::State& state, const Design& design, const Record& record,
                  bool recording, std::size_t expected) {
  design.clearFrames();
  design.enableStorage(recording);
  const auto store = design.store;
  const std::int32_t kind = record.kind;
  const std::int32_t code = record.code;
  const char* const data = record.data();
  const std::int16_t length = record.length();
  std::size_t batchesStored = 0;
  for (auto _ : state) {
    if (batchesStored == kBatchesPerClear) {
      design.clearFrames();
      batchesStored = 0;
    }
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < kBatch; ++i) store(kind, code, data, length);
    state.SetIterationTime(secondsSince(start));
    ++batchesStored;
  }
  checkStored(state, design, expected * batchesStored);
  design.enableStorage(false);
  design.clearFrames();
}

void threeFields(benchmark::State& state, const Design& design) {
  static const Record record = threeFieldFrame();
  storeBatches(state, design, record, true, kBatch);
}

void storedWhole(benchmark::State& state, const Design& design) {
  static const Record record = twoFieldFrame();
  storeBatches(state, design, record, true, kBatch);
}

void notFrame(benchmark::State& state, const Design& design) {
  static const Record record = notAFrame();
  storeBatches(state, design, record, true, 0);
}

void recordingOff(benchmark::State& state, const Design& design) {
  static const Record record = threeFieldFrame();
  storeBatches(state, design, record, false, 0);
}

void fillForReading(const Design& design) {
  static const Record record = plainFrame(kReadFrameSize);
  design.clearFrames();
  design.enableStorage(true);
  for (std::size_t i = 0; i < kReadFrames; ++i)
    design.store(record.kind, record.code, record.data(), record.length());
  design.enableStorage(false);
}

void readIntoFreshList(benchmark::State& state, const Design& design) {
  fillForReading(design);
  for (auto _ : state) {
    FrameList out;
    const Clock::time_point start = Clock::now();
    design.getFrames(out);
    state.SetIterationTime(secondsSince(start));
    if (out.size() != kReadFrames) state.SkipWithError("wrong number of frames read");
  }
  design.clearFrames();
}

void readIntoSameList(benchmark::State& state, const Design& design) {
  fillForReading(design);
  FrameList out;
  design.getFrames(out);
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    design.getFrames(out);
    state.SetIterationTime(secondsSince(start));
    if (out.size() != kReadFrames) state.SkipWithError("wrong number of frames read");
  }
  design.clearFrames();
}

void producers(benchmark::State& state, const Design& design) {
  static const Record record = threeFieldFrame();
  design.clearFrames();
  design.enableStorage(true);
  ProducerPool pool(design, record, kProducers, kStoresPerProducer);
  for (auto _ : state) {
    design.clearFrames();
    const Clock::time_point start = Clock::now();
    pool.runRound();
    state.SetIterationTime(secondsSince(start));
  }
  checkStored(state, design, kProducers * kStoresPerProducer);
  design.enableStorage(false);
  design.clearFrames();
}

}  // namespace

const std::vector<TimedCase>& timedCases() {
  static const std::vector<TimedCase> cases{
      {"a", "3-field frame, 60-byte payload stored", kBatch, threeFields, false},
      {"b", "200-byte 2-field frame, stored whole", kBatch, storedWhole, false},
      {"c", "record that is not a frame", kBatch, notFrame, false},
      {"d", "frame with recording off", kBatch, recordingOff, false},
      {"e1", "read 10000 frames of 64 bytes into a fresh list", 1, readIntoFreshList, false},
      {"e2", "read 10000 frames of 64 bytes into the same list", 1, readIntoSameList, false},
      {"f", "8 producer threads storing case a at once", kProducers * kStoresPerProducer,
       producers, true},
  };
  return cases;
}

}  // namespace velkor_bench
