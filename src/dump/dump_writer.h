// SPDX-License-Identifier: MIT
// Writes a dump of the frames that the store holds now (docs/dump-format.md)
// to a sink, in one pass: the header, one entry per frame as the store is
// visited, then the closing entry with the counts. Takes no lock, allocates
// nothing (it fills one buffer on its own stack) and calls only
// async-signal-safe functions, so a signal handler may call it on any thread.
#ifndef VELKOR_SRC_DUMP_DUMP_WRITER_H_
#define VELKOR_SRC_DUMP_DUMP_WRITER_H_

#include <cstddef>
#include <cstdint>

namespace velkor {

// Where the bytes go: `write` writes all `size` bytes or returns false, with
// the platform's error kept (errno, or GetLastError() on Windows).
struct DumpSink {
  bool (*write)(void* target, const unsigned char* bytes, std::size_t size) noexcept;
  void* target;
};

// What made the dump (dump_format::Cause), and its signal number or
// exception code.
struct DumpCause {
  std::uint32_t cause;
  std::uint32_t code;
};

// The process id and the clock origin of the header (dump_clock_*.cpp).
struct DumpOrigin {
  std::uint64_t process;
  std::uint64_t monotonic_ns;
  std::uint64_t realtime_ns;
};
DumpOrigin readDumpOrigin() noexcept;

// Returns the number of frames written, or -1 when the sink failed.
int writeDump(DumpSink sink, DumpCause cause) noexcept;

}  // namespace velkor

#endif  // VELKOR_SRC_DUMP_DUMP_WRITER_H_
