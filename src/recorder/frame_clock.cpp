// SPDX-License-Identifier: MIT
#include "recorder/frame_clock.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#endif

namespace velkor {
namespace frame_clock {
namespace {

// Constant-initialised and trivially destructible: no thread's exit runs
// code of the library's.
thread_local std::uint64_t cachedThreadId = 0;

std::uint64_t askThreadId() noexcept {
#if defined(_WIN32)
  return GetCurrentThreadId();
#else
  return static_cast<std::uint64_t>(syscall(SYS_gettid));
#endif
}

}  // namespace

#if defined(_WIN32)
std::uint64_t nowNs() noexcept {
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return static_cast<std::uint64_t>(value.QuadPart);
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  const auto ticks = static_cast<std::uint64_t>(counter.QuadPart);
  // Whole seconds and the rest apart, so that the product cannot overflow.
  return ticks / frequency * 1000000000u + ticks % frequency * 1000000000u / frequency;
}
#else
std::uint64_t nowNs() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}
#endif

std::uint64_t threadId() noexcept {
  std::uint64_t id = cachedThreadId;
  if (id == 0) {
    id = askThreadId();
    cachedThreadId = id;
  }
  return id;
}

void forgetThreadId() noexcept { cachedThreadId = 0; }

}  // namespace frame_clock
}  // namespace velkor
