// SPDX-License-Identifier: MIT
// What a user writes instead of the library: one std::mutex, one lock per
// frame, the text copied straight into the vector under that lock; a take
// swaps the vector out under the lock.
#include <mutex>

#include "designs/design.h"
#include "designs/record_split.h"

namespace velkor_bench {
namespace {

// On a cache line of its own, as the library's recorder is.
struct alignas(64) HandWritten {
  std::mutex mutex;
  bool enabled = false;
  FrameList frames;
};

HandWritten state;

void store(std::int32_t kind, std::int32_t code, const char* data, std::int16_t length) {
  if (!isFrame(kind, code) || !isReadable(data, length)) return;
  const std::string_view text = storedText(data, length);
  std::lock_guard<std::mutex> guard(state.mutex);
  if (!state.enabled || state.frames.size() >= kFrameLimit) return;
  state.frames.emplace_back(text);
}

void enableStorage(bool enable) {
  std::lock_guard<std::mutex> guard(state.mutex);
  state.enabled = enable;
}

void getFrames(FrameList& out) {
  std::lock_guard<std::mutex> guard(state.mutex);
  out = state.frames;
}

void clearFrames() {
  std::lock_guard<std::mutex> guard(state.mutex);
  state.frames.clear();
}

std::uint64_t takeFrames(FrameList& out) {
  FrameList taken;
  {
    std::lock_guard<std::mutex> guard(state.mutex);
    state.frames.swap(taken);
  }
  out.swap(taken);
  return 0;
}

}  // namespace

const Design& handWrittenDesign() {
  static const Design design{"hand-written", store, enableStorage, getFrames, clearFrames, takeFrames, true};
  return design;
}

}  // namespace velkor_bench
