#include "recorder/frame_recorder.h"

namespace velkor {

FrameRecorder::FrameRecorder() {
  // One allocation for the whole store, so an accepted frame costs only the
  // allocation of its own text.
  frames.reserve(capacity);
}

// A function-local static in a non-inline function: created on first use,
// exactly once even when threads race (a throwing constructor leaves it
// uncreated, and the next call tries again), destroyed when the library is
// unloaded. Keeping it out of inline code keeps it a local symbol, so
// nothing pins the library in memory after dlclose.
FrameRecorder& instance() {
  static FrameRecorder recorder;
  return recorder;
}

}  // namespace velkor
