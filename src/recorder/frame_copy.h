// SPDX-License-Identifier: MIT
// A frame's text on its way into the store.
#ifndef VELKOR_SRC_RECORDER_FRAME_COPY_H_
#define VELKOR_SRC_RECORDER_FRAME_COPY_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "recorder/spare_buffers.h"

namespace velkor {

// The text is copied before the lock only when no spare buffer is likely to
// take it: the allocation then keeps no other producer waiting, and a
// failure reaches the producer whose frame it is. Whatever it still holds
// when it goes (a copy refused under the lock, a spare buffer too small to
// be of use) is freed after the lock is released. Movable, so that a
// producer that finds the lock held can hand it to the holder whole.
class FrameCopy {
 public:
  FrameCopy() = default;
  FrameCopy(std::string_view text, std::size_t spareRoom)
      : text_(text), copied_(text.size() > SpareBuffers::inlineRoom() && spareRoom < text.size()) {
    if (copied_) copy_.assign(text.data(), text.size());
  }

  std::string_view text() const { return text_; }
  bool copied() const { return copied_; }
  std::string& copy() { return copy_; }

 private:
  std::string_view text_;
  bool copied_ = false;
  std::string copy_;
};

}  // namespace velkor

#endif  // VELKOR_SRC_RECORDER_FRAME_COPY_H_
