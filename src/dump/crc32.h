// SPDX-License-Identifier: MIT
// CRC-32 as zlib and Ethernet compute it (reflected polynomial 0xEDB88320,
// initial value and final XOR 0xFFFFFFFF). The table is built at compile
// time, so that computing a checksum touches no state that has to be set up
// first: a signal handler may do it before anything else ran.
#ifndef VELKOR_SRC_DUMP_CRC32_H_
#define VELKOR_SRC_DUMP_CRC32_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace velkor {
namespace dump_format {

constexpr std::array<std::uint32_t, 256> makeCrcTable() noexcept {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

inline constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();

// A checksum computed over pieces: update() with each piece in turn, then
// value().
class Crc32 {
 public:
  constexpr void update(const unsigned char* bytes, std::size_t size) noexcept {
    std::uint32_t c = state_;
    for (std::size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ bytes[i]) & 0xFFU] ^ (c >> 8);
    state_ = c;
  }
  constexpr std::uint32_t value() const noexcept { return state_ ^ 0xFFFFFFFFU; }

 private:
  std::uint32_t state_ = 0xFFFFFFFFU;
};

inline std::uint32_t crc32(const unsigned char* bytes, std::size_t size) noexcept {
  Crc32 crc;
  crc.update(bytes, size);
  return crc.value();
}

}  // namespace dump_format
}  // namespace velkor

#endif  // VELKOR_SRC_DUMP_CRC32_H_
