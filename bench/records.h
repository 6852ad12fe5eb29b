// The records the benchmark feeds, one per case.
#ifndef VELKOR_BENCH_RECORDS_H_
#define VELKOR_BENCH_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace velkor_bench {

// Frames stored per timed batch, well below the 10000-frame limit.
constexpr std::size_t kBatch = 1000;
// Frames held by the store that cases e1 and e2 read.
constexpr std::size_t kReadFrames = 10000;
constexpr std::size_t kReadFrameSize = 64;
// Case f: producer threads and the frames each stores per round.
constexpr std::size_t kProducers = 8;
constexpr std::size_t kStoresPerProducer = 1000;

struct Record {
  std::int32_t kind;
  std::int32_t code;
  std::string text;

  const char* data() const { return text.data(); }
  std::int16_t length() const { return static_cast<std::int16_t>(text.size()); }
};

// (a) three fields, the third a 60-byte payload, which is what is stored.
inline Record threeFieldFrame() {
  return {3, 0, "SRC|TYPE|" + std::string(60, 'p')};
}

// (b) 200 bytes in two fields: stored whole.
inline Record twoFieldFrame() {
  return {0, 100, "HEADER|" + std::string(193, 'w')};
}

// (c) neither kind 3 nor code 100.
inline Record notAFrame() {
  return {1, 1, "SRC|TYPE|" + std::string(60, 'p')};
}

// A frame of `size` bytes with no separator: stored whole, as it is.
inline Record plainFrame(std::size_t size) {
  return {3, 0, std::string(size, 'f')};
}

}  // namespace velkor_bench

#endif  // VELKOR_BENCH_RECORDS_H_
