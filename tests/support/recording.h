// SPDX-License-Identifier: MIT
// Small helpers shared by the tests: feeding records and reading frames.
#ifndef VELKOR_TESTS_SUPPORT_RECORDING_H_
#define VELKOR_TESTS_SUPPORT_RECORDING_H_

#include <cstdint>
#include <string>

#include "velkor.h"

namespace velkor_test {

constexpr std::int32_t kFrameKind = 3;
constexpr std::int32_t kFrameCode = 100;
constexpr std::size_t kCapacity = 10000;

// Hands `text` to store() as a frame (kind 3), or with the given kind/code.
inline void storeText(const std::string& text, std::int32_t kind = kFrameKind, std::int32_t code = 0) {
  store(kind, code, text.data(), static_cast<std::int16_t>(text.size()));
}

inline FrameList currentFrames() {
  FrameList frames;
  Velkor_getFrames(frames);
  return frames;
}

// Stores `count` frames "frame <i>", i counted from `first`.
inline void storeNumbered(std::size_t count, std::size_t first = 0) {
  for (std::size_t i = first; i < first + count; ++i) storeText("frame " + std::to_string(i));
}

}  // namespace velkor_test

#endif  // VELKOR_TESTS_SUPPORT_RECORDING_H_
