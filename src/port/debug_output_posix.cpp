// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <cerrno>

#include "port/debug_output.h"

namespace velkor {
namespace port {

void writeDebugLine(const std::string& line) {
  // One write() of the whole line; the loop only finishes a short write.
  const char* next = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere else to report it
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace port
}  // namespace velkor
