// SPDX-License-Identifier: MIT
// A recorder design as the benchmark sees it: the five operations of the
// library's interface, each reached through a function pointer, so every
// design pays the same indirect call that a host pays through the PLT.
#ifndef VELKOR_BENCH_DESIGNS_DESIGN_H_
#define VELKOR_BENCH_DESIGNS_DESIGN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velkor_bench {

using FrameList = std::vector<std::string>;

// The most frames a store holds: libvelkor.so's fixed capacity, which every
// reference design keeps too. The one place the benchmark states it.
constexpr std::size_t kFrameLimit = 10000;

struct Design {
  const char* name;
  void (*store)(std::int32_t kind, std::int32_t code, const char* data, std::int16_t length);
  void (*enableStorage)(bool enable);
  void (*getFrames)(FrameList& out);
  void (*clearFrames)();
  // Hands every stored frame over to `out` (which comes in empty) and leaves
  // the store empty, as Velkor_takeFrames() does; returns the frames dropped
  // for lack of room since the store was last emptied, or 0 for a design
  // that does not count them. A design without a take of its own does what
  // a user of it would write.
  std::uint64_t (*takeFrames)(FrameList& out);
  // False for a design that is not safe to call from several threads.
  bool threadSafe;
  // When set, the single-threaded store cases call this instead of `store`
  // (libvelkor's velkor_store(), whose length is a size_t), directly and not
  // through a wrapper that would add its own call to the time.
  int (*checkedStore)(std::int32_t kind, std::int32_t code, const char* data, std::size_t length) = nullptr;
};

// The reference designs, built into libvelkor_bench_designs.so so that they
// sit in the process exactly as libvelkor.so does.
#define VELKOR_BENCH_DESIGN_API __attribute__((visibility("default")))
VELKOR_BENCH_DESIGN_API const Design& handWrittenDesign();
VELKOR_BENCH_DESIGN_API const Design& floorDesign();
VELKOR_BENCH_DESIGN_API const Design& peerDesign();
VELKOR_BENCH_DESIGN_API const Design& peerBestDesign();
VELKOR_BENCH_DESIGN_API const Design& noLockDesign();
VELKOR_BENCH_DESIGN_API const Design& ceilingDesign();

}  // namespace velkor_bench

#endif  // VELKOR_BENCH_DESIGNS_DESIGN_H_
