// SPDX-License-Identifier: MIT
#include "c_api/frame_block.h"

#include <cstring>
#include <new>
#include <numeric>

namespace velkor {

// Lays out each frame or record list handed to C as one heap block: header, entry array, then the
// text the entries point into, so one delete releases it all. Allocating and filling are separate
// steps: allocation can throw, while filling is noexcept and checks no bounds, so the count and
// byte total given to the allocator must cover the frames filled in later. Until then a block
// reads as an empty list.
VelkorFrames* allocateFrames(std::size_t count, std::size_t bytes) {
  // The 1 added per entry pays for that frame's NUL: frames of 3 and 5 bytes take the header, two
  // entries and 10 bytes of text.
  const std::size_t size = sizeof(VelkorFrames) + count * (sizeof(VelkorFrame) + 1) + bytes;
  void* memory = ::operator new(size, std::nothrow);
  if (memory == nullptr) throw std::bad_alloc();
  auto* block = static_cast<VelkorFrames*>(memory);
  block->count = 0;
  block->frames = nullptr;
  return block;
}

void fillFrames(VelkorFrames* block, const FrameList& frames) noexcept {
  // The array follows the header directly: both hold pointers and sizes
  // only, so it is aligned for VelkorFrame.
  auto* entries = reinterpret_cast<VelkorFrame*>(block + 1);
  char* bytes = reinterpret_cast<char*>(entries + frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::string& frame = frames[i];
    std::memcpy(bytes, frame.data(), frame.size());
    bytes[frame.size()] = '\0';
    // The stored size leaves out the NUL, so a frame with zero bytes inside it keeps its full
    // length.
    entries[i] = VelkorFrame{bytes, frame.size()};
    bytes += frame.size() + 1;
  }
  block->count = frames.size();
  block->frames = entries;
}

VelkorFrames* packFrames(const FrameList& frames) {
  const std::size_t bytes =
      std::accumulate(frames.begin(), frames.end(), std::size_t{0},
                      [](std::size_t sum, const std::string& frame) { return sum + frame.size(); });
  VelkorFrames* block = allocateFrames(frames.size(), bytes);
  fillFrames(block, frames);
  return block;
}

void freeFrames(VelkorFrames* block) noexcept { ::operator delete(block); }

VelkorRecords* allocateRecords(std::size_t count, std::size_t bytes) {
  const std::size_t size = sizeof(VelkorRecords) + count * (sizeof(VelkorRecord) + 1) + bytes;
  void* memory = ::operator new(size, std::nothrow);
  if (memory == nullptr) throw std::bad_alloc();
  auto* block = static_cast<VelkorRecords*>(memory);
  block->count = 0;
  block->records = nullptr;
  return block;
}

void fillRecords(VelkorRecords* block, const FrameList& frames, const std::vector<FrameMeta>& meta) noexcept {
  // The array follows the header directly: VelkorRecord's alignment is no
  // stricter than the header's (64-bit fields and pointers).
  static_assert(
      alignof(VelkorRecord) <= alignof(VelkorRecords) || sizeof(VelkorRecords) % alignof(VelkorRecord) == 0,
      "records would be misaligned");
  auto* entries = reinterpret_cast<VelkorRecord*>(block + 1);
  char* bytes = reinterpret_cast<char*>(entries + frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::string& frame = frames[i];
    std::memcpy(bytes, frame.data(), frame.size());
    bytes[frame.size()] = '\0';
    // `meta` may be shorter than `frames`: with three frames and one entry, the last two records
    // take their fields from a default FrameMeta.
    const FrameMeta carried = i < meta.size() ? meta[i] : FrameMeta{};
    entries[i] = VelkorRecord{bytes, frame.size(), carried.sequence, carried.timeNs, carried.thread};
    bytes += frame.size() + 1;
  }
  block->count = frames.size();
  block->records = entries;
}

void freeRecords(VelkorRecords* block) noexcept { ::operator delete(block); }

}  // namespace velkor
