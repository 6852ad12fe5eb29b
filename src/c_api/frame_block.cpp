#include "c_api/frame_block.h"

#include <cstring>
#include <new>
#include <numeric>

namespace velkor {

VelkorFrames* packFrames(const FrameList& frames) {
  const std::size_t size = std::accumulate(
      frames.begin(), frames.end(), sizeof(VelkorFrames) + frames.size() * sizeof(VelkorFrame),
      [](std::size_t sum, const std::string& frame) { return sum + frame.size() + 1; });
  void* memory = ::operator new(size, std::nothrow);
  if (memory == nullptr) throw std::bad_alloc();

  // The array follows the header directly: both hold pointers and sizes
  // only, so it is aligned for VelkorFrame.
  auto* block = static_cast<VelkorFrames*>(memory);
  auto* entries = reinterpret_cast<VelkorFrame*>(block + 1);
  char* bytes = reinterpret_cast<char*>(entries + frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::string& frame = frames[i];
    std::memcpy(bytes, frame.data(), frame.size());
    bytes[frame.size()] = '\0';
    entries[i] = VelkorFrame{bytes, frame.size()};
    bytes += frame.size() + 1;
  }
  block->count = frames.size();
  block->frames = entries;
  return block;
}

void freeFrames(VelkorFrames* block) noexcept { ::operator delete(block); }

}  // namespace velkor
