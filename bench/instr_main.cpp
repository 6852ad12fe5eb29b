// SPDX-License-Identifier: MIT
// velkor_bench_instr CASE DESIGN: runs one case (a, b, c, d, o, e1, e2) on one
// design (velkor, velkor_store or floor) with callgrind's collection switched on only
// around the measured calls, so that the callgrind total divided by the
// count this program prints is the instructions per operation. Run it
// under valgrind --tool=callgrind --collect-atstart=no (bench/instr does).
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "designs/design.h"
#include "records.h"
#include "velkor_design.h"

namespace velkor_bench {
namespace {

constexpr std::size_t kStores = 1000;
constexpr std::size_t kReads = 5;

// Through the design's checked store when it has one (velkor_store).
void storeMany(const Design& design, const Record& record, std::size_t count) {
  if (design.checkedStore != nullptr) {
    const auto length = static_cast<std::size_t>(record.length());
    for (std::size_t i = 0; i < count; ++i)
      design.checkedStore(record.kind, record.code, record.data(), length);
    return;
  }
  for (std::size_t i = 0; i < count; ++i)
    design.store(record.kind, record.code, record.data(), record.length());
}

// Counts kStores stores of `record` into an emptied store, after one batch
// that is not counted (the first call creates the store).
std::size_t countStores(const Design& design, const Record& record, bool recording) {
  design.enableStorage(recording);
  storeMany(design, record, kStores);
  design.clearFrames();
  CALLGRIND_TOGGLE_COLLECT;
  storeMany(design, record, kStores);
  CALLGRIND_TOGGLE_COLLECT;
  return kStores;
}

// Counts kStores frames offered to a store that is full and already marked
// overflowed.
std::size_t countOverflowed(const Design& design, const Record& record) {
  design.clearFrames();
  design.enableStorage(true);
  storeMany(design, record, kFrameLimit + 1);
  CALLGRIND_TOGGLE_COLLECT;
  storeMany(design, record, kStores);
  CALLGRIND_TOGGLE_COLLECT;
  return kStores;
}

std::size_t countReads(const Design& design, bool sameList) {
  const Record record = plainFrame(kReadFrameSize);
  design.enableStorage(true);
  storeMany(design, record, kReadFrames);
  FrameList same;
  design.getFrames(same);
  for (std::size_t i = 0; i < kReads; ++i) {
    FrameList fresh;
    FrameList& out = sameList ? same : fresh;
    CALLGRIND_TOGGLE_COLLECT;
    design.getFrames(out);
    CALLGRIND_TOGGLE_COLLECT;
  }
  return kReads;
}

}  // namespace
}  // namespace velkor_bench

int main(int argc, char** argv) {
  using namespace velkor_bench;
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: %s CASE DESIGN   (CASE: a b c d o e1 e2; DESIGN: velkor velkor_store floor)\n",
                 argv[0]);
    return 2;
  }
  const std::string caseName = argv[1];
  const std::string designName = argv[2];
  const Design* design = designName == "velkor"         ? &velkorDesign()
                         : designName == "velkor_store" ? &velkorCheckedStoreDesign()
                         : designName == "floor"        ? &floorDesign()
                                                        : nullptr;
  if (design == nullptr) {
    std::fprintf(stderr, "unknown design %s\n", argv[2]);
    return 2;
  }
  std::size_t operations = 0;
  if (caseName == "a")
    operations = countStores(*design, threeFieldFrame(), true);
  else if (caseName == "b")
    operations = countStores(*design, twoFieldFrame(), true);
  else if (caseName == "c")
    operations = countStores(*design, notAFrame(), true);
  else if (caseName == "d")
    operations = countStores(*design, threeFieldFrame(), false);
  else if (caseName == "o")
    operations = countOverflowed(*design, threeFieldFrame());
  else if (caseName == "e1")
    operations = countReads(*design, false);
  else if (caseName == "e2")
    operations = countReads(*design, true);
  if (operations == 0) {
    std::fprintf(stderr, "unknown case %s\n", argv[1]);
    return 2;
  }
  std::printf("operations %zu\n", operations);
  return 0;
}
