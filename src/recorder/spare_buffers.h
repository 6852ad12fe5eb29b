// SPDX-License-Identifier: MIT
// The buffers of frames that have left the store, kept for the next frames.
#ifndef VELKOR_SRC_RECORDER_SPARE_BUFFERS_H_
#define VELKOR_SRC_RECORDER_SPARE_BUFFERS_H_

#include <cstddef>
#include <string>
#include <utility>

#include "velkor.h"

namespace velkor {

// When a client clears the store, or hands its list back to a take, the
// heap buffers of those frames come here, and go to the slots whose frames
// are collected, so that the next frames are copied into them instead of into fresh allocations: a client
// that polls in steady state costs no allocation per frame. Bounded: at most `limit` buffers, each of at most
// kLargestKept bytes; larger ones are freed.
//
// Everything runs under the recorder's lock. Nothing here
// allocates except reserve(): the other operations stay within the room it
// made.
class SpareBuffers {
 public:
  static constexpr std::size_t kLargestKept = 256;

  explicit SpareBuffers(std::size_t limit) noexcept : limit_(limit) {}
  SpareBuffers(const SpareBuffers&) = delete;
  SpareBuffers& operator=(const SpareBuffers&) = delete;

  // A buffer is kept when it is on the heap (longer than the string's own
  // inline room) and no larger than kLargestKept.
  static bool worthKeeping(const std::string& buffer) noexcept {
    return buffer.capacity() > inlineRoom() && buffer.capacity() <= kLargestKept;
  }
  // What a string holds without a heap buffer.
  static std::size_t inlineRoom() noexcept { return std::string().capacity(); }

  // The next buffer (empty when none is kept), for a slot to copy its
  // next frame into.
  std::string take() noexcept {
    if (buffers_.empty()) return std::string();
    std::string buffer = std::move(buffers_.back());
    buffers_.pop_back();
    return buffer;
  }

  // Keeps `buffer` (leaving an empty string) if it is worth keeping and
  // there is room.
  void keepOne(std::string& buffer) noexcept {
    if (!worthKeeping(buffer) || buffers_.size() >= limit_ || buffers_.size() >= buffers_.capacity()) return;
    buffers_.push_back(std::move(buffer));
  }

  // A new bound (the store's capacity); reserve() makes room for it.
  void setLimit(std::size_t limit) noexcept { limit_ = limit; }

  // Makes room for `limit` buffers: one allocation, the first time. Throws
  // std::bad_alloc.
  void reserve();
  bool reserved() const noexcept { return buffers_.capacity() >= limit_; }

  // Moves the buffers of `frames` worth keeping here, as far as there is
  // room, and leaves moved-from strings in their place. Returns how many
  // were kept.
  std::size_t keepFrom(FrameList& frames) noexcept;

  // Takes `frames` whole by swapping vectors, when every one of its strings
  // is worth keeping (`allWorthKeeping`, checked by the caller), its vector
  // has the room for the limit, and the buffers kept already are fewer than
  // its own and fit beside them within the limit: those move over first, so
  // the work is in the smaller set. `frames` leaves with the former, empty
  // vector. False, with nothing done, otherwise.
  bool adoptAll(FrameList& frames, bool allWorthKeeping) noexcept;

  // Frees every buffer and the room for them.
  void release() noexcept;

  std::size_t count() const noexcept { return buffers_.size(); }

 private:
  std::size_t limit_;
  FrameList buffers_;  // the next buffer is at the back
};

}  // namespace velkor

#endif  // VELKOR_SRC_RECORDER_SPARE_BUFFERS_H_
