// SPDX-License-Identifier: MIT
// The split and the copy alone: no lock at all, so single-threaded only.
#include "designs/design.h"
#include "designs/record_split.h"

namespace velkor_bench {
namespace {

// On a cache line of its own, as the library's recorder is.
struct alignas(64) NoLock {
  NoLock() { frames.reserve(kFrameLimit); }
  bool enabled = false;
  FrameList frames;
};

// Created on first use, like the library's recorder.
NoLock& recorder() {
  static NoLock instance;
  return instance;
}

void store(std::int32_t kind, std::int32_t code, const char* data, std::int16_t length) {
  if (!isFrame(kind, code) || !isReadable(data, length)) return;
  NoLock& state = recorder();
  if (!state.enabled || state.frames.size() >= kFrameLimit) return;
  state.frames.emplace_back(storedText(data, length));
}

void enableStorage(bool enable) { recorder().enabled = enable; }

void getFrames(FrameList& out) { out = recorder().frames; }

void clearFrames() { recorder().frames.clear(); }

// The store's next vector is reserved first, as the library does.
std::uint64_t takeFrames(FrameList& out) {
  FrameList taken;
  taken.reserve(kFrameLimit);
  recorder().frames.swap(taken);
  out.swap(taken);
  return 0;
}

}  // namespace

const Design& noLockDesign() {
  static const Design design{"nolock", store, enableStorage, getFrames, clearFrames, takeFrames, false};
  return design;
}

}  // namespace velkor_bench
