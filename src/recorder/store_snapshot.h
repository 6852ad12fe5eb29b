// SPDX-License-Identifier: MIT
// A look at the frames the store holds, from anywhere, a signal handler
// included (the crash dump is written with it).
#pragma once
#include <cstdint>
namespace velkor {

// One frame as the store holds it now. `data` stays readable only during the visit.
struct SnapshotFrame {
  std::uint64_t sequence;  // counts every frame offered while recording is on, drops included
  std::uint64_t time_ns;   // CLOCK_MONOTONIC nanoseconds (QueryPerformanceCounter-based on Windows)
  std::uint64_t thread;    // OS thread id of the producer (gettid / GetCurrentThreadId)
  const char* data;
  std::uint32_t length;
};

// The store's counts at the visit (the same meaning as VelkorStatus's fields).
struct SnapshotCounts {
  std::uint32_t stored;    // frames visited + frames left out
  std::uint32_t capacity;  // capacity in force
  std::uint64_t dropped;
  bool recording;
  bool overflowed;
  int policy;              // VELKOR_KEEP_FIRST or VELKOR_KEEP_LATEST
  std::uint64_t left_out;  // frames being written or handed over at that moment, not visited
};

// Called once per frame, in position (arrival) order; returns false to stop the visit.
using SnapshotVisitor = bool (*)(const SnapshotFrame& frame, void* context);

// Visits the frames the store holds now, removing nothing. Takes no lock, allocates nothing, never
// waits for another thread, calls only async-signal-safe functions: callable from a signal handler on
// any thread, also while that thread or another is inside any velkor call (a frame being written or
// handed over at that moment is skipped and counted in left_out). Before the store is created it
// visits nothing and reports zero counts with the default capacity and policy.
SnapshotCounts visitStoredFrames(SnapshotVisitor visit, void* context) noexcept;

}  // namespace velkor
