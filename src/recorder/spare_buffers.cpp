// SPDX-License-Identifier: MIT
#include "recorder/spare_buffers.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace velkor {

void SpareBuffers::reserve() {
  if (!reserved()) buffers_.reserve(limit_);
}

std::size_t SpareBuffers::keepFrom(FrameList& frames) noexcept {
  const std::size_t room = std::min(limit_, buffers_.capacity());
  std::size_t kept = 0;
  for (std::string& frame : frames) {
    if (buffers_.size() >= room) break;
    if (!worthKeeping(frame)) continue;
    buffers_.push_back(std::move(frame));
    ++kept;
  }
  return kept;
}

bool SpareBuffers::adoptAll(FrameList& frames, bool allWorthKeeping) noexcept {
  if (!allWorthKeeping || buffers_.size() >= frames.size() || buffers_.size() + frames.size() > limit_ ||
      frames.capacity() < limit_)
    return false;
  // The few buffers still kept join the larger set, within its room; then
  // the vectors trade places.
  std::move(buffers_.begin(), buffers_.end(), std::back_inserter(frames));
  buffers_.clear();
  buffers_.swap(frames);
  return true;
}

void SpareBuffers::release() noexcept { FrameList().swap(buffers_); }

}  // namespace velkor
