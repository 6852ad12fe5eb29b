// SPDX-License-Identifier: MIT
// The POSIX side of a dump: the clock origin, the process id, and the
// velkor_dump() entry point, which writes to a file descriptor with write()
// alone.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "dump/dump_output.h"
#include "dump/dump_writer.h"

namespace velkor {
namespace {

std::uint64_t nanoseconds(clockid_t clock) noexcept {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000U + static_cast<std::uint64_t>(now.tv_nsec);
}

bool writeToDescriptor(void* target, const unsigned char* bytes, std::size_t size) noexcept {
  return writeAll(*static_cast<const FdTarget*>(target), bytes, size);
}

}  // namespace

DumpOrigin readDumpOrigin() noexcept {
  // The wall clock is read between two reads of the monotonic clock; their
  // midpoint is the monotonic time that goes with it.
  const std::uint64_t before = nanoseconds(CLOCK_MONOTONIC);
  const std::uint64_t wall = nanoseconds(CLOCK_REALTIME);
  const std::uint64_t after = nanoseconds(CLOCK_MONOTONIC);
  return DumpOrigin{static_cast<std::uint64_t>(getpid()), before + (after - before) / 2, wall};
}

bool writeAll(const FdTarget& target, const unsigned char* bytes, std::size_t size) noexcept {
  while (size > 0) {
    if (target.stop != nullptr && target.stop->load(std::memory_order_relaxed)) {
      errno = EINTR;
      return false;
    }
    const ssize_t done = write(target.fd, bytes, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

int writeDumpTo(const FdTarget& target, DumpCause cause) noexcept {
  FdTarget copy = target;
  return writeDump(DumpSink{writeToDescriptor, &copy}, cause);
}

}  // namespace velkor
