// SPDX-License-Identifier: MIT
// The buffers of frames that have left the store, kept for the next frames.
#ifndef VELKOR_SRC_RECORDER_SPARE_BUFFERS_H_
#define VELKOR_SRC_RECORDER_SPARE_BUFFERS_H_

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "velkor.h"

namespace velkor {

// When a client clears the store, or hands its list back to a take, the
// heap buffers of those frames come here, and the next frames are copied
// into them instead of into fresh allocations: a client that polls in
// steady state costs no allocation per frame. Bounded: at most `limit`
// buffers, each of at most kLargestKept bytes; larger ones are freed.
//
// Everything except nextRoom() runs under the recorder's lock. Nothing here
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

  // Read without the lock: the room of the buffer that the next frame would
  // get, 0 when there is none. A hint, which may be stale once the lock is
  // taken.
  std::size_t nextRoom() const noexcept { return nextRoom_.load(std::memory_order_relaxed); }

  // Appends `text` to `frames` in the next buffer if it has the room for
  // it; false, with nothing done, otherwise. Throws std::bad_alloc only when
  // `frames` must grow and cannot, and then nothing is done either. Inline:
  // it is on the path of every kept frame.
  bool appendInto(FrameList& frames, std::string_view text) {
    if (buffers_.empty() || buffers_.back().capacity() < text.size()) return false;
    frames.push_back(std::move(buffers_.back()));
    buffers_.pop_back();
    // Within the buffer's room: no allocation. Sized first (a buffer of the
    // same size, the usual case, needs nothing), then overwritten whole, so
    // no byte of the frame that used it before is left.
    std::string& frame = frames.back();
    frame.resize(text.size());
    if (!text.empty()) std::memcpy(&frame[0], text.data(), text.size());
    publishNextRoom();
    return true;
  }

  // When the next buffer is too small for a frame of `size` bytes that a
  // kept buffer could hold, moves it into `out` (an empty string that the
  // caller frees after the lock is released), so that unusable buffers do
  // not stay at the front for ever.
  void discardTooSmall(std::size_t size, std::string& out) noexcept;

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
  // Written only when it changes: producers read it before they take the
  // lock, and buffers of one size, the usual case, then leave its cache line
  // shared by all of them.
  void publishNextRoom() noexcept {
    const std::size_t room = buffers_.empty() ? 0 : buffers_.back().capacity();
    if (nextRoom_.load(std::memory_order_relaxed) != room) nextRoom_.store(room, std::memory_order_relaxed);
  }

  const std::size_t limit_;
  FrameList buffers_;  // the next buffer is at the back
  // On a line of its own: every arriving producer reads it, while the
  // holder of the lock, taking in the frames of waiting producers, writes
  // `buffers_` frame after frame.
  alignas(64) std::atomic<std::size_t> nextRoom_{0};
};

}  // namespace velkor

#endif  // VELKOR_SRC_RECORDER_SPARE_BUFFERS_H_
