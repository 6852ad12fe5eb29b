// SPDX-License-Identifier: MIT
// The records the benchmark feeds, one per case.
#ifndef VELKOR_BENCH_RECORDS_H_
#define VELKOR_BENCH_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "designs/design.h"

namespace velkor_bench {

// Frames stored per timed batch, well below the frame limit.
constexpr std::size_t kBatch = 1000;
// Frames held by the store that cases e1, e2 and h read: a full store.
constexpr std::size_t kReadFrames = kFrameLimit;
constexpr std::size_t kReadFrameSize = 64;
// Cases f, d8 and o8: producer threads and the frames each stores per
// round. In f every frame is kept, so a round must fit in the store.
constexpr std::size_t kProducers = 8;
constexpr std::size_t kStoresPerProducer = 1000;
static_assert(kProducers * kStoresPerProducer < kFrameLimit, "case f must never fill the store");
// Case f16: twice the producers on the same CPUs, as many frames a round.
constexpr std::size_t kManyProducers = 16;
constexpr std::size_t kStoresPerManyProducer = kProducers * kStoresPerProducer / kManyProducers;
// In d8 and o8 every frame is dropped and a store costs a few nanoseconds,
// so each producer stores more per round: starting and joining a round then
// stays small against its stores.
constexpr std::size_t kDroppedStoresPerProducer = 20000;

struct Record {
  std::int32_t kind;
  std::int32_t code;
  std::string text;

  const char* data() const { return text.data(); }
  std::int16_t length() const { return static_cast<std::int16_t>(text.size()); }
};

// (a) three fields, the third a 60-byte payload, which is what is stored.
inline Record threeFieldFrame() { return {3, 0, "SRC|TYPE|" + std::string(60, 'p')}; }

// (b) 200 bytes in two fields: stored whole.
inline Record twoFieldFrame() { return {0, 100, "HEADER|" + std::string(193, 'w')}; }

// (c) neither kind 3 nor code 100.
inline Record notAFrame() { return {1, 1, "SRC|TYPE|" + std::string(60, 'p')}; }

// A frame of `size` bytes with no separator: stored whole, as it is.
inline Record plainFrame(std::size_t size) { return {3, 0, std::string(size, 'f')}; }

}  // namespace velkor_bench

#endif  // VELKOR_BENCH_RECORDS_H_
