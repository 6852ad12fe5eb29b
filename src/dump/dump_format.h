// SPDX-License-Identifier: MIT
// The layout of a dump file (docs/dump-format.md), shared by the writer in
// the library and the reader (tools/velkor-dump). Every number is
// little-endian; put*/get* read and write them byte by byte, whatever the
// machine's own order.
#ifndef VELKOR_SRC_DUMP_DUMP_FORMAT_H_
#define VELKOR_SRC_DUMP_DUMP_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace velkor {
namespace dump_format {

inline constexpr unsigned char kMagic[8] = {'V', 'E', 'L', 'K', 'D', 'U', 'M', 'P'};
inline constexpr std::uint32_t kVersion = 1;

// The file header: fixed size, its own checksum last.
inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::size_t kMagicAt = 0;
inline constexpr std::size_t kVersionAt = 8;
inline constexpr std::size_t kHeaderSizeAt = 12;
inline constexpr std::size_t kProcessAt = 16;
inline constexpr std::size_t kMonotonicOriginAt = 24;
inline constexpr std::size_t kRealtimeOriginAt = 32;
inline constexpr std::size_t kCauseAt = 40;
inline constexpr std::size_t kCauseCodeAt = 44;
inline constexpr std::size_t kHeaderChecksumAt = 60;

// What made the dump: a call of velkor_dump(), or the crash handler, with
// the signal number or the exception code.
enum Cause : std::uint32_t { kCauseCall = 0, kCauseSignal = 1, kCauseException = 2 };

// An entry: kind, body length, body, then the checksum of all of these.
inline constexpr std::size_t kEntryHeadSize = 8;
inline constexpr std::size_t kChecksumSize = 4;
enum EntryKind : std::uint32_t { kFrameEntry = 1, kEndEntry = 2 };

// A frame's body: sequence, time, thread, then its bytes.
inline constexpr std::size_t kFrameMetadataSize = 24;
inline constexpr std::uint32_t kMaxFrameLength = 32767;

// The closing entry's body: the counts, known once every frame is written.
inline constexpr std::size_t kEndBodySize = 40;
inline constexpr std::size_t kEndFramesAt = 0;
inline constexpr std::size_t kEndLeftOutAt = 8;
inline constexpr std::size_t kEndDroppedAt = 16;
inline constexpr std::size_t kEndStoredAt = 24;
inline constexpr std::size_t kEndCapacityAt = 28;
inline constexpr std::size_t kEndPolicyAt = 32;
inline constexpr std::size_t kEndFlagsAt = 36;
enum Policy : std::uint32_t { kKeepFirst = 0, kKeepLatest = 1 };
inline constexpr std::uint32_t kRecordingFlag = 1;
inline constexpr std::uint32_t kOverflowedFlag = 2;

inline void putU32(unsigned char* at, std::uint32_t value) noexcept {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
inline void putU64(unsigned char* at, std::uint64_t value) noexcept {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
inline std::uint32_t getU32(const unsigned char* at) noexcept {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}
inline std::uint64_t getU64(const unsigned char* at) noexcept {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

}  // namespace dump_format
}  // namespace velkor

#endif  // VELKOR_SRC_DUMP_DUMP_FORMAT_H_
