#include "recorder/frame_recorder.h"

namespace velkor {

FrameRecorder::FrameRecorder() {
  // One allocation for the whole store, so an accepted frame costs only the
  // allocation of its own text.
  frames.reserve(capacity);
}

std::atomic<FrameRecorder*> createdRecorder{nullptr};

// A function-local static in a non-inline function: created on first use,
// exactly once even when threads race (a throwing constructor leaves it
// uncreated, and the next call tries again), destroyed when the library is
// unloaded. Keeping it out of inline code keeps it a local symbol, so
// nothing pins the library in memory after dlclose.
//
// The recorder starts a cache line of its own: its flags, the store's
// pointers and the lock word then share one line, so a producer that takes
// the lock under contention brings in one line, not two.
FrameRecorder& createRecorder() {
  alignas(64) static FrameRecorder recorder;
  createdRecorder.store(&recorder, std::memory_order_release);
  return recorder;
}

}  // namespace velkor
