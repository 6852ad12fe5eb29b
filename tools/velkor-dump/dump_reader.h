// SPDX-License-Identifier: MIT
// Reads a dump file (docs/dump-format.md) from its bytes: the header, every
// frame up to the first entry that is cut or damaged, and the counts of the
// closing entry. Any input gives an answer, never a crash: a file cut at any
// byte reads as a prefix of its frames, with the note that it was cut.
#ifndef VELKOR_TOOLS_VELKOR_DUMP_DUMP_READER_H_
#define VELKOR_TOOLS_VELKOR_DUMP_DUMP_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dump_reader {

struct DumpHeader {
  std::uint32_t version = 0;
  std::uint64_t process = 0;
  std::uint64_t monotonic_origin_ns = 0;
  std::uint64_t realtime_origin_ns = 0;
  std::uint32_t cause = 0;  // 0 a call of velkor_dump, 1 a signal, 2 a Windows exception
  std::uint32_t cause_code = 0;
};

struct DumpFrame {
  std::uint64_t sequence = 0;
  std::uint64_t time_ns = 0;  // on the monotonic clock of the header's origin
  std::uint64_t thread = 0;
  std::string data;
};

// The closing entry: the store's counts when the dump was written.
struct DumpCounts {
  std::uint64_t frames = 0;
  std::uint64_t left_out = 0;
  std::uint64_t dropped = 0;
  std::uint32_t stored = 0;
  std::uint32_t capacity = 0;
  std::uint32_t policy = 0;  // 0 keeps the first frames, 1 the latest
  bool recording = false;
  bool overflowed = false;
};

enum class Ending {
  kComplete,  // the closing entry was read, and nothing follows it
  kCut,       // the file ends before its closing entry
  kDamaged,   // not a dump, a later version, a bad checksum, a bad entry
};

struct Dump {
  bool has_header = false;
  DumpHeader header;
  std::vector<DumpFrame> frames;  // every frame before the problem, if any
  bool has_counts = false;
  DumpCounts counts;
  Ending ending = Ending::kCut;
  std::string problem;  // empty when complete
};

Dump readDump(const unsigned char* bytes, std::size_t size);

// The time of a frame on the wall clock (nanoseconds since 1970 UTC),
// through the header's clock origin.
std::int64_t wallTimeNs(const DumpHeader& header, std::uint64_t time_ns) noexcept;

}  // namespace dump_reader

#endif  // VELKOR_TOOLS_VELKOR_DUMP_DUMP_READER_H_
