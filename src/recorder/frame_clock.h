// SPDX-License-Identifier: MIT
// The time and the thread that a stored frame carries.
#ifndef VELKOR_SRC_RECORDER_FRAME_CLOCK_H_
#define VELKOR_SRC_RECORDER_FRAME_CLOCK_H_

#include <cstdint>

namespace velkor {
namespace frame_clock {

// Nanoseconds of the monotonic clock: CLOCK_MONOTONIC (through the vDSO, no
// system call), QueryPerformanceCounter on Windows.
std::uint64_t nowNs() noexcept;

// The calling thread's OS thread id (gettid, GetCurrentThreadId), asked of
// the system once per thread.
std::uint64_t threadId() noexcept;

// In a child after fork(): the calling thread's id is asked again.
void forgetThreadId() noexcept;

}  // namespace frame_clock
}  // namespace velkor

#endif  // VELKOR_SRC_RECORDER_FRAME_CLOCK_H_
