// SPDX-License-Identifier: MIT
// The cost of a faithful recorder: one recursive Poco::Mutex taken with
// Poco::ScopedLock, a short lock to test the switch and the room, then a
// second lock that tests again, copies the stored text and appends it. A
// frame offered while recording is off or while the store is full costs the
// first lock, and a dropped frame is counted under it. The store is reserved
// once for its frames; a take swaps in a vector reserved before the lock.
#include <Poco/Mutex.h>

#include "designs/design.h"
#include "designs/record_split.h"

namespace velkor_bench {
namespace {

using Guard = Poco::ScopedLock<Poco::Mutex>;

// On a cache line of its own, as the library's recorder is.
struct alignas(64) Floor {
  Floor() { frames.reserve(kFrameLimit); }
  bool enabled = false;
  bool overflowed = false;
  std::uint64_t dropped = 0;
  FrameList frames;
  Poco::Mutex mutex;

  bool refuses() {
    if (!enabled) return true;
    if (!overflowed && frames.size() < kFrameLimit) return false;
    overflowed = true;
    ++dropped;
    return true;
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
  state.dropped = 0;
}

std::uint64_t takeFrames(FrameList& out) {
  FrameList taken;
  taken.reserve(kFrameLimit);
  Floor& state = recorder();
  std::uint64_t dropped = 0;
  {
    Guard guard(state.mutex);
    state.frames.swap(taken);
    state.overflowed = false;
    dropped = state.dropped;
    state.dropped = 0;
  }
  out.swap(taken);
  return dropped;
}

}  // namespace

const Design& floorDesign() {
  static const Design design{"floor", store, enableStorage, getFrames, clearFrames, takeFrames, true};
  return design;
}

}  // namespace velkor_bench
