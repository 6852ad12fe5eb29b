// SPDX-License-Identifier: MIT
// The ceiling of one shared write per frame: a producer takes a position
// with one fetch_add on a shared counter and copies the stored text into
// that position's slot of a preallocated array (bytes kept inside the
// slot), with nothing else shared: no ready mark, no switch-off, no metadata.
// Reads and takes are only meant for a moment when no producer stores.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "designs/design.h"
#include "designs/record_split.h"

namespace velkor_bench {
namespace {

struct alignas(64) Slot {
  std::uint32_t length = 0;
  char bytes[124];
};

struct Ceiling {
  alignas(64) std::atomic<std::uint64_t> next{0};
  alignas(64) bool enabled = false;
  std::unique_ptr<Slot[]> slots{new Slot[kFrameLimit]};
};

Ceiling& recorder() {
  static Ceiling instance;
  return instance;
}

void store(std::int32_t kind, std::int32_t code, const char* data, std::int16_t length) {
  if (!isFrame(kind, code) || !isReadable(data, length)) return;
  Ceiling& state = recorder();
  if (!state.enabled) return;
  const std::string_view text = storedText(data, length);
  const std::uint64_t position = state.next.fetch_add(1, std::memory_order_acq_rel);
  if (position >= kFrameLimit) return;
  Slot& slot = state.slots[position];
  slot.length = static_cast<std::uint32_t>(std::min(text.size(), sizeof slot.bytes));
  std::memcpy(slot.bytes, text.data(), slot.length);
}

void enableStorage(bool enable) { recorder().enabled = enable; }

void getFrames(FrameList& out) {
  Ceiling& state = recorder();
  const std::uint64_t held = std::min<std::uint64_t>(state.next.load(std::memory_order_acquire), kFrameLimit);
  out.resize(held);
  for (std::uint64_t i = 0; i < held; ++i) out[i].assign(state.slots[i].bytes, state.slots[i].length);
}

void clearFrames() { recorder().next.store(0, std::memory_order_release); }

std::uint64_t takeFrames(FrameList& out) {
  getFrames(out);
  const std::uint64_t offered = recorder().next.exchange(0, std::memory_order_acq_rel);
  return offered > kFrameLimit ? offered - kFrameLimit : 0;
}

}  // namespace

const Design& ceilingDesign() {
  static const Design design{"ceiling", store, enableStorage, getFrames, clearFrames, takeFrames, true};
  return design;
}

}  // namespace velkor_bench
