// SPDX-License-Identifier: MIT
// Reading a fuzz input byte by byte: a byte past the end reads as 0, and a
// run of bytes is cut to what is left.
#ifndef VELKOR_FUZZ_INPUT_READER_H_
#define VELKOR_FUZZ_INPUT_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace velkor_fuzz {

class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}

  bool empty() const { return left_ == 0; }
  std::size_t left() const { return left_; }

  std::uint8_t byte() {
    if (left_ == 0) return 0;
    --left_;
    return *data_++;
  }

  // `bytes` bytes, the first the lowest.
  std::uint32_t littleEndian(int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return value;
  }

  std::string take(std::size_t count) {
    if (count > left_) count = left_;
    std::string taken(reinterpret_cast<const char*>(data_), count);
    data_ += count;
    left_ -= count;
    return taken;
  }

 private:
  const std::uint8_t* data_;
  std::size_t left_;
};

}  // namespace velkor_fuzz

#endif  // VELKOR_FUZZ_INPUT_READER_H_
