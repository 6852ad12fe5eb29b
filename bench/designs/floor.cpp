// The cost of a faithful recorder: one recursive Poco::Mutex taken with
// Poco::ScopedLock, a short lock to test the switch, then a second lock
// that tests again, copies the stored text and appends it; the store is
// reserved once for its 10000 frames.
#include <Poco/Mutex.h>

#include "designs/design.h"
#include "designs/record_split.h"

namespace velkor_bench {
namespace {

using Guard = Poco::ScopedLock<Poco::Mutex>;

// On a cache line of its own, as the library's recorder is.
struct alignas(64) Floor {
  Floor() { frames.reserve(10000); }
  bool enabled = false;
  bool overflowed = false;
  FrameList frames;
  Poco::Mutex mutex;

  bool refuses() {
    if (!enabled || overflowed) return true;
    if (frames.size() >= 10000) {
      overflowed = true;
      return true;
    }
    return false;
  }
};

// Created on first use, like the library's recorder.
Floor& recorder() {
  static Floor instance;
  return instance;
}

void store(std::int32_t kind, std::int32_t code, const char* data, std::int16_t length) {
  if (!isFrame(kind, code) || !isReadable(data, length)) return;
  Floor& state = recorder();
  {
    Guard guard(state.mutex);
    if (state.refuses()) return;
  }
  Guard guard(state.mutex);
  if (state.refuses()) return;
  state.frames.emplace_back(storedText(data, length));
}

void enableStorage(bool enable) {
  Floor& state = recorder();
  Guard guard(state.mutex);
  state.enabled = enable;
}

void getFrames(FrameList& out) {
  Floor& state = recorder();
  Guard guard(state.mutex);
  out = state.frames;
}

void clearFrames() {
  Floor& state = recorder();
  Guard guard(state.mutex);
  state.frames.clear();
  state.overflowed = false;
}

}  // namespace

const Design& floorDesign() {
  static const Design design{"floor", store, enableStorage, getFrames, clearFrames, true};
  return design;
}

}  // namespace velkor_bench
