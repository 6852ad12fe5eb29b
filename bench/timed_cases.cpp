// SPDX-License-Identifier: MIT
#include "timed_cases.h"

#include <algorithm>
#include <chrono>
#include <numeric>

#include "producer_pool.h"
#include "records.h"

namespace velkor_bench {
namespace {

using Clock = std::chrono::steady_clock;

// Google Benchmark takes manual iteration times in seconds, hence the double. The steady clock
// never runs backwards, so a clock adjustment during a run cannot produce a negative time.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// After the timed loop: the store must hold exactly the `expected` frames
// stored since it was last emptied, or the design did not do the work that
// was timed.
void checkStored(benchmark::State& state, const Design& design, std::size_t expected) {
  // getFrames() leaves the store as it was, so a caller can still take or clear the frames after
  // this check.
  FrameList out;
  design.getFrames(out);
  if (out.size() != expected) state.SkipWithError("the design stored a wrong number of frames");
}

// Stores one batch of the same record, through the design's store(), or
// its checked store when it has one.
void storeBatch(const Design& design, std::int32_t kind, std::int32_t code, const char* data,
                std::int16_t length) {
  // The choice of function is made once per batch and the pointer kept in a local, so neither is
  // repeated for the individual stores being timed. `length` must not be negative: the cast to
  // size_t would turn it into a huge size.
  if (const auto checkedStore = design.checkedStore) {
    const auto size = static_cast<std::size_t>(length);
    for (std::size_t i = 0; i < kBatch; ++i) checkedStore(kind, code, data, size);
  } else {
    const auto store = design.store;
    for (std::size_t i = 0; i < kBatch; ++i) store(kind, code, data, length);
  }
}

// Batches that fit below the frame limit, so the drop path is never what is
// timed.
constexpr std::size_t kBatchesPerClear = (kFrameLimit - 1) / kBatch;

// Stores one batch of `record` per iteration; the store is emptied, outside
// the time, whenever one more batch would not fit.
void storeBatches(benchmark::State& state, const Design& design, const Record& record, bool recording,
                  std::size_t expected) {
  // Emptying comes first because the check after the loop counts from zero: a frame left by an
  // earlier case would make it fail.
  design.clearFrames();
  design.enableStorage(recording);
  const std::int32_t kind = record.kind;
  const std::int32_t code = record.code;
  const char* const data = record.data();
  const std::int16_t length = record.length();
  // Counts batches since the last clear, not since the start, because the final check can only see
  // what the store still holds.
  std::size_t batchesStored = 0;
  for (auto _ : state) {
    // With a limit of 10000 and a batch of 300, for example, 9999 / 300 gives 33 batches, or 9900
    // frames, before a clear; a 34th would pass the limit. kBatch must be smaller than
    // kFrameLimit, or the quotient is 0 and matches in the first iteration alone.
    if (batchesStored == kBatchesPerClear) {
      design.clearFrames();
      batchesStored = 0;
    }
    // The clock is read around a whole batch rather than a single store, which spreads the cost of
    // reading it over kBatch operations.
    const Clock::time_point start = Clock::now();
    storeBatch(design, kind, code, data, length);
    state.SetIterationTime(secondsSince(start));
    ++batchesStored;
  }
  // `expected` is per batch: kBatch when the records are kept, 0 when they must be ignored. The
  // check has to come before the clear below, which removes what it counts.
  checkStored(state, design, expected * batchesStored);
  design.enableStorage(false);
  design.clearFrames();
}

// The record is static because Google Benchmark may call the function several times while it
// settles the iteration count; it is built on the first call and its data stays valid for the
// later ones.
void threeFields(benchmark::State& state, const Design& design) {
  static const Record record = threeFieldFrame();
  storeBatches(state, design, record, true, kBatch);
}

void storedWhole(benchmark::State& state, const Design& design) {
  static const Record record = twoFieldFrame();
  storeBatches(state, design, record, true, kBatch);
}

// Recording is on here, so the expected 0 shows that the design itself turned the record away.
void notFrame(benchmark::State& state, const Design& design) {
  static const Record record = notAFrame();
  storeBatches(state, design, record, true, 0);
}

// Uses the same record as threeFields(), so the two differ only in the recording switch and the
// expected count.
void recordingOff(benchmark::State& state, const Design& design) {
  static const Record record = threeFieldFrame();
  storeBatches(state, design, record, false, 0);
}

// Recording on and the store full, with the frame that marks it overflowed
// already offered: every frame from now on is dropped.
void fillToOverflow(const Design& design, const Record& record) {
  design.clearFrames();
  design.enableStorage(true);
  // The first kFrameLimit stores fill the store and the extra one is the first drop.
  // checkOverflowed() allows for that one, so the two must change together.
  for (std::size_t i = 0; i < kFrameLimit + 1; ++i)
    design.store(record.kind, record.code, record.data(), record.length());
}

// After frames were offered to an overflowed store: it still holds a full
// store's frames, and a design that counts its drops counted every one. A
// store that keeps the latest frames may hold fewer when a producer was
// preempted while writing for a whole round of the store (the frame that
// came round to its slot then is dropped): what it holds and what it
// counted still add up to every frame offered.
void checkOverflowed(benchmark::State& state, const Design& design, std::uint64_t offered) {
  FrameList out;
  const std::uint64_t dropped = design.takeFrames(out);
  if (dropped == 0) {
    if (out.size() != kFrameLimit) state.SkipWithError("the design stored a wrong number of frames");
    return;
  }
  if (out.size() > kFrameLimit || out.size() + dropped != offered + kFrameLimit + 1)
    state.SkipWithError("the design counted a wrong number of drops");
}

void overflowed(benchmark::State& state, const Design& design) {
  static const Record record = threeFieldFrame();
  fillToOverflow(design, record);
  const std::int32_t kind = record.kind;
  const std::int32_t code = record.code;
  const char* const data = record.data();
  const std::int16_t length = record.length();
  std::uint64_t offered = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    storeBatch(design, kind, code, data, length);
    state.SetIterationTime(secondsSince(start));
    offered += kBatch;
  }
  checkOverflowed(state, design, offered);
  design.enableStorage(false);
  design.clearFrames();
}

// Leaves exactly kReadFrames frames with recording switched off, so nothing is added while they
// are read. kReadFrames must not exceed the store's limit, or the size checks of the callers fail.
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
    // Declared before the clock starts and destroyed after the time is set, so freeing the list is
    // not timed, while any growth of it during the read is.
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
  // An untimed first read brings the list to its full size, so the first timed read starts from
  // the same state as the later ones.
  design.getFrames(out);
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    design.getFrames(out);
    state.SetIterationTime(secondsSince(start));
    if (out.size() != kReadFrames) state.SkipWithError("wrong number of frames read");
  }
  design.clearFrames();
}

// A full store handed over to a fresh list; the list and its frames are
// freed outside the time, and so is the refill.
void take(benchmark::State& state, const Design& design) {
  for (auto _ : state) {
    // A take empties the store, so it has to be filled again for the next iteration.
    fillForReading(design);
    FrameList out;
    const Clock::time_point start = Clock::now();
    design.takeFrames(out);
    state.SetIterationTime(secondsSince(start));
    if (out.size() != kReadFrames) state.SkipWithError("wrong number of frames taken");
  }
  // Expecting 0 proves that the last take emptied the store, which is also why no clear follows.
  checkStored(state, design, 0);
}

// What a client does without a take: read the full store into a fresh
// list, then clear it.
void getThenClear(benchmark::State& state, const Design& design) {
  for (auto _ : state) {
    fillForReading(design);
    FrameList out;
    // Both calls fall within one measurement, and the set-up matches take(), so the two figures
    // can be compared directly.
    const Clock::time_point start = Clock::now();
    design.getFrames(out);
    design.clearFrames();
    state.SetIterationTime(secondsSince(start));
    if (out.size() != kReadFrames) state.SkipWithError("wrong number of frames read");
  }
  checkStored(state, design, 0);
}

// Runs `pool` round after round and publishes each producer's own time per
// store next to the wall time.
void runProducerRounds(benchmark::State& state, ProducerPool& pool, std::size_t storesPerThread,
                       bool clearEachRound, const Design& design) {
  std::size_t rounds = 0;
  for (auto _ : state) {
    // Makes room for the next round's frames before the clock starts. Callers pass false when the
    // store must stay as they prepared it, empty or overflowed.
    if (clearEachRound) design.clearFrames();
    const Clock::time_point start = Clock::now();
    pool.runRound();
    state.SetIterationTime(secondsSince(start));
    ++rounds;
  }
  const std::vector<double> seconds = pool.threadSeconds();
  // Guards the divisions below and the dereference of max_element(), which has no element to point
  // to in an empty list.
  if (rounds == 0 || seconds.empty()) return;
  const double stores = static_cast<double>(rounds * storesPerThread);
  const double mean =
      std::accumulate(seconds.begin(), seconds.end(), 0.0) / static_cast<double>(seconds.size());
  // The seconds are treated as totals over the rounds. Two rounds of 1000 stores make 2000 stores
  // per thread; threads that took 0.001 s and 0.003 s give a mean of 1000 ns per store and a
  // slowest of 1500 ns.
  state.counters[kThreadCounter] = mean / stores * 1e9;
  state.counters[kSlowestThreadCounter] = *std::max_element(seconds.begin(), seconds.end()) / stores * 1e9;
}

void producers(benchmark::State& state, const Design& design) {
  static const Record record = threeFieldFrame();
  design.clearFrames();
  design.enableStorage(true);
  {
    ProducerPool pool(design, record, kProducers, kStoresPerProducer);
    runProducerRounds(state, pool, kStoresPerProducer, true, design);
  }
  // Rounds start from an empty store, so only the last round's frames remain, however many
  // iterations ran. Their number must fit below the frame limit, or drops would make this check
  // fail.
  checkStored(state, design, kProducers * kStoresPerProducer);
  design.enableStorage(false);
  design.clearFrames();
}

void manyProducers(benchmark::State& state, const Design& design) {
  static const Record record = threeFieldFrame();
  design.clearFrames();
  design.enableStorage(true);
  {
    ProducerPool pool(design, record, kManyProducers, kStoresPerManyProducer);
    runProducerRounds(state, pool, kStoresPerManyProducer, true, design);
  }
  // As in producers(), one round's frames are expected; more threads means kStoresPerManyProducer
  // has to keep the product within the limit.
  checkStored(state, design, kManyProducers * kStoresPerManyProducer);
  design.enableStorage(false);
  design.clearFrames();
}

void producersRecordingOff(benchmark::State& state, const Design& design) {
  static const Record record = threeFieldFrame();
  design.clearFrames();
  design.enableStorage(false);
  {
    ProducerPool pool(design, record, kProducers, kDroppedStoresPerProducer);
    // Nothing is stored while recording is off, so there is nothing to clear between rounds.
    runProducerRounds(state, pool, kDroppedStoresPerProducer, false, design);
  }
  checkStored(state, design, 0);
}

void producersOverflowed(benchmark::State& state, const Design& design) {
  static const Record record = threeFieldFrame();
  fillToOverflow(design, record);
  std::size_t rounds = 0;
  {
    ProducerPool pool(design, record, kProducers, kDroppedStoresPerProducer);
    // Passing false is essential: a clear would make room again, and the stores would no longer
    // take the drop path.
    runProducerRounds(state, pool, kDroppedStoresPerProducer, false, design);
    // One round runs per iteration, so the iteration count gives the frames offered: 2 rounds of 4
    // threads with 500 stores make 4000, and a counting design must report 4001.
    rounds = static_cast<std::size_t>(state.iterations());
  }
  checkOverflowed(state, design, rounds * kProducers * kDroppedStoresPerProducer);
  design.enableStorage(false);
  design.clearFrames();
}

}  // namespace

const std::vector<TimedCase>& timedCases() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid.
  static const std::vector<TimedCase> cases = [] {
    const std::string threads = std::to_string(kProducers);
    const std::string reads =
        std::to_string(kReadFrames) + " frames of " + std::to_string(kReadFrameSize) + " bytes";
    const std::string wall = "frame: wall time over the frames of all " + threads + " threads together";
    // The third value must equal the operations its function performs per iteration, since the
    // figures are divided by it: kBatch for a batch, threads times stores for a pool round, 1 for
    // a whole read. The last two entries spell out 0 threads only to reach the refill flag, which
    // they need because they fill the store inside their loop.
    return std::vector<TimedCase>{
        {"a", "3-field frame, 60-byte payload stored", kBatch, "store()", threeFields, false},
        {"b", "200-byte 2-field frame, stored whole", kBatch, "store()", storedWhole, false},
        {"c", "record that is not a frame", kBatch, "store()", notFrame, false},
        {"d", "frame with recording off", kBatch, "store()", recordingOff, false},
        {"d8", threads + " producer threads storing case d at once", kProducers * kDroppedStoresPerProducer,
         wall, producersRecordingOff, true, kProducers},
        {"o", "frame offered to an overflowed store", kBatch, "store()", overflowed, false},
        {"o8", threads + " producer threads offering case o at once", kProducers * kDroppedStoresPerProducer,
         wall, producersOverflowed, true, kProducers},
        {"e1", "read " + reads + " into a fresh list", 1, "read of the whole store", readIntoFreshList,
         false},
        {"e2", "read " + reads + " into the same list", 1, "read of the whole store", readIntoSameList,
         false},
        {"f", threads + " producer threads storing case a at once", kProducers * kStoresPerProducer, wall,
         producers, true, kProducers},
        {"f16", std::to_string(kManyProducers) + " producer threads storing case a at once",
         kManyProducers * kStoresPerManyProducer,
         "frame: wall time over the frames of all " + std::to_string(kManyProducers) + " threads together",
         manyProducers, true, kManyProducers},
        {"h", "take " + reads + " (Velkor_takeFrames)", 1, "take of the whole store", take, false, 0, true},
        {"hgc", "get then clear " + reads + ": h without a take", 1, "getFrames() + clearFrames()",
         getThenClear, false, 0, true},
    };
  }();
  return cases;
}

}  // namespace velkor_bench
