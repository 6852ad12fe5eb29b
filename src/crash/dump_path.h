// SPDX-License-Identifier: MIT
// The crash dump's path: "%p" in the path the host gave becomes the process
// id, "%%" becomes "%". Expanded by the handler itself (a child after fork()
// has a process id of its own), into a fixed buffer, with no library call.
#ifndef VELKOR_SRC_CRASH_DUMP_PATH_H_
#define VELKOR_SRC_CRASH_DUMP_PATH_H_

#include <cstddef>
#include <cstdint>

namespace velkor {
namespace crash {

// Room for the expanded path, its NUL included.
inline constexpr std::size_t kPathCapacity = 4096;
// Digits of the largest process id.
inline constexpr std::size_t kProcessDigits = 20;

// The longest expansion of `pattern` (every "%p" at its widest), without
// the NUL.
inline std::size_t longestExpansion(const char* pattern) noexcept {
  std::size_t length = 0;
  for (const char* at = pattern; *at != '\0'; ++at) {
    if (at[0] == '%' && at[1] == 'p') {
      length += kProcessDigits;
      ++at;
    } else if (at[0] == '%' && at[1] == '%') {
      length += 1;
      ++at;
    } else {
      length += 1;
    }
  }
  return length;
}

// Writes `pattern` with `process` in place of each "%p" into `out`
// (kPathCapacity bytes), NUL-terminated. The pattern's longestExpansion()
// must be below kPathCapacity. Any other "%" stays as it is.
inline void expandPath(const char* pattern, std::uint64_t process, char* out) noexcept {
  char digits[kProcessDigits];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + process % 10);
    process /= 10;
  } while (process != 0);
  std::size_t used = 0;
  for (const char* at = pattern; *at != '\0'; ++at) {
    if (at[0] == '%' && at[1] == 'p') {
      for (std::size_t i = count; i > 0; --i) out[used++] = digits[i - 1];
      ++at;
    } else if (at[0] == '%' && at[1] == '%') {
      out[used++] = '%';
      ++at;
    } else {
      out[used++] = *at;
    }
  }
  out[used] = '\0';
}

}  // namespace crash
}  // namespace velkor

#endif  // VELKOR_SRC_CRASH_DUMP_PATH_H_
