// The three client operations and their exported wrappers.
#include "recorder/frame_recorder.h"

namespace velkor {

void FrameRecorder::enableStorage(bool enable) {
  Guard guard(lock);
  storageEnabled = enable;
  if (forwarding()) forwardEnableStorage(enable);
}

void FrameRecorder::getFrames(FrameList& out) {
  Guard guard(lock);
  if (forwarding()) {
    forwardGetFrames();
    // Built aside and swapped in, so that a copy that fails halfway leaves
    // the caller's list as it was.
    FrameList copy(frames);
    out.swap(copy);
    return;
  }
  // Copy assignment reuses the caller's vector and strings where they are
  // large enough, so polling into the same list allocates little or nothing.
  out = frames;
}

void FrameRecorder::clearFrames() {
  Guard guard(lock);
  frames.clear();
  overflowed = false;
  if (forwarding()) forwardClearFrames();
}

}  // namespace velkor

void Velkor_enableStorage(bool enable) { velkor::instance().enableStorage(enable); }

void Velkor_getFrames(FrameList& frames) { velkor::instance().getFrames(frames); }

void Velkor_clearFrames() { velkor::instance().clearFrames(); }
