// SPDX-License-Identifier: MIT
// The time and the thread that a stored frame carries.
//
// A producer reads a tick count: where the kernel's monotonic clock is the
// CPU's time-stamp counter (constant, synchronised across CPUs: the kernel
// checked it when it chose it), the counter itself, read in some 9 ns;
// elsewhere the monotonic clock in nanoseconds. Ticks become nanoseconds of
// CLOCK_MONOTONIC when a client call collects the frames: each call reads
// the counter and the clock together (an anchor) at its instant and once
// its writers are done, and a tick count between two anchors is converted
// along the line through them. One line through the same anchors serves
// every frame, so the conversion is monotonic: one thread's times never
// decrease, and each anchor is the clock's own reading.
#ifndef VELKOR_SRC_RECORDER_FRAME_CLOCK_H_
#define VELKOR_SRC_RECORDER_FRAME_CLOCK_H_

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define VELKOR_HAS_TSC 1
#else
#define VELKOR_HAS_TSC 0
#endif

namespace velkor {
namespace frame_clock {

// Nanoseconds of the monotonic clock: CLOCK_MONOTONIC (through the vDSO, no
// system call), QueryPerformanceCounter on Windows.
std::uint64_t nowNs() noexcept;

// Whether ticks are the time-stamp counter; decided once, as the recorder
// is created (chooseTicks()).
extern bool ticksAreCounter;
void chooseTicks() noexcept;

inline std::uint64_t ticks() noexcept {
#if VELKOR_HAS_TSC
  if (ticksAreCounter) return __rdtsc();
#endif
  return nowNs();
}

// A tick count and the clock read together.
struct Anchor {
  std::uint64_t ticks = 0;
  std::uint64_t ns = 0;
};
Anchor anchorNow() noexcept;

// Nanoseconds for `tick` along the line through the anchors around it
// (`anchors` in increasing order, `count` of them, at least one); a tick
// outside them is taken as the nearest.
std::uint64_t toNs(std::uint64_t tick, const Anchor* anchors, int count) noexcept;

// The calling thread's OS thread id (gettid, GetCurrentThreadId), asked of
// the system once per thread.
std::uint64_t threadId() noexcept;

// In a child after fork(): the calling thread's id is asked again.
void forgetThreadId() noexcept;

}  // namespace frame_clock
}  // namespace velkor

#endif  // VELKOR_SRC_RECORDER_FRAME_CLOCK_H_
