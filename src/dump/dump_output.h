// SPDX-License-Identifier: MIT
// Writing a dump to a file descriptor (POSIX): with write() alone, going on
// after EINTR unless `stop` says the time is up.
#ifndef VELKOR_SRC_DUMP_DUMP_OUTPUT_H_
#define VELKOR_SRC_DUMP_DUMP_OUTPUT_H_

#include <atomic>
#include <cstddef>

#include "dump/dump_writer.h"

namespace velkor {

struct FdTarget {
  int fd;
  const std::atomic<bool>* stop;  // null: never stops
};

// Writes all `size` bytes, or returns false with errno kept (EINTR once
// `stop` is set).
bool writeAll(const FdTarget& target, const unsigned char* bytes, std::size_t size) noexcept;

// writeDump() into the descriptor.
int writeDumpTo(const FdTarget& target, DumpCause cause) noexcept;

}  // namespace velkor

#endif  // VELKOR_SRC_DUMP_DUMP_OUTPUT_H_
