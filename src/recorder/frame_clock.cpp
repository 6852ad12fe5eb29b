// SPDX-License-Identifier: MIT
#include "recorder/frame_clock.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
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
  const auto count = static_cast<std::uint64_t>(counter.QuadPart);
  // Whole seconds and the rest apart, so that the product cannot overflow.
  return count / frequency * 1000000000u + count % frequency * 1000000000u / frequency;
}
#else
std::uint64_t nowNs() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}
#endif

bool ticksAreCounter = false;

void chooseTicks() noexcept {
#if VELKOR_HAS_TSC && !defined(_WIN32)
  // The kernel keeps its monotonic clock on the counter only when the
  // counter is constant and synchronised across CPUs.
  const int file =
      open("/sys/devices/system/clocksource/clocksource0/current_clocksource", O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  char name[16] = {};
  const ssize_t length = read(file, name, sizeof name - 1);
  close(file);
  ticksAreCounter = length >= 3 && std::strncmp(name, "tsc", 3) == 0 && (length == 3 || name[3] == '\n');
#endif
}

Anchor anchorNow() noexcept {
  if (!ticksAreCounter) {
    const std::uint64_t now = nowNs();
    return Anchor{now, now};
  }
  // The clock between two counter readings, taken as at their middle. A
  // reading that was preempted or interrupted in between is off by up to
  // half the gap (milliseconds on a busy machine): of a few readings, the
  // one with the narrowest gap is kept, and one narrow enough ends the
  // search (a reading of the clock takes some 25 ns, a few dozen ticks).
  constexpr std::uint64_t kNarrowTicks = 2000;
  constexpr int kReadings = 8;
  Anchor best;
  std::uint64_t narrowest = ~std::uint64_t{0};
  for (int reading = 0; reading < kReadings && narrowest > kNarrowTicks; ++reading) {
    const std::uint64_t before = frame_clock::ticks();
    const std::uint64_t ns = nowNs();
    const std::uint64_t gap = frame_clock::ticks() - before;
    if (gap < narrowest) {
      narrowest = gap;
      best = Anchor{before + gap / 2, ns};
    }
  }
  return best;
}

std::uint64_t toNs(std::uint64_t tick, const Anchor* anchors, int count) noexcept {
  if (!ticksAreCounter) return tick;
  if (tick <= anchors[0].ticks) return anchors[0].ns;
  for (int i = 1; i < count; ++i) {
    const Anchor& low = anchors[i - 1];
    const Anchor& high = anchors[i];
    if (tick > high.ticks) continue;
    if (high.ticks == low.ticks || high.ns <= low.ns) return high.ns;
#if defined(__SIZEOF_INT128__)
    __extension__ using Wide = unsigned __int128;
    const Wide span = static_cast<Wide>(tick - low.ticks) * (high.ns - low.ns);
    return low.ns + static_cast<std::uint64_t>(span / (high.ticks - low.ticks));
#else
    const long double share =
        static_cast<long double>(tick - low.ticks) / static_cast<long double>(high.ticks - low.ticks);
    return low.ns + static_cast<std::uint64_t>(share * static_cast<long double>(high.ns - low.ns));
#endif
  }
  return anchors[count - 1].ns;
}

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
