// The client operations and their exported wrappers.
#include "recorder/frame_recorder.h"

namespace velkor {

void FrameRecorder::enableStorage(bool enable) {
  Guard guard(lock);
  if (shutDownDone) return;
  storageEnabled = enable;
  updateIntake();
  // Nothing more will come to those who wait.
  if (!enable) waiters.releaseAll();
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

void FrameRecorder::visitFrames(FrameVisitor visit, void* context) {
  Guard guard(lock);
  if (forwarding()) forwardGetFrames();
  visit(frames, context);
}

void FrameRecorder::clearFrames() {
  Guard guard(lock);
  frames.clear();
  markEmptied();
  if (forwarding()) forwardClearFrames();
}

void FrameRecorder::getStatus(VelkorStatus& status) {
  Guard guard(lock);
  status.stored = static_cast<std::uint32_t>(frames.size());
  status.capacity = capacity;
  status.dropped = dropCount();
  status.recording = storageEnabled;
  status.overflowed = overflowed;
  status.forwarding = forwardToProxy;
  status.proxy_loaded = proxyLoaded;
  status.proxy_ready = proxyReady;
}

}  // namespace velkor

void Velkor_enableStorage(bool enable) { velkor::instance().enableStorage(enable); }

void Velkor_getFrames(FrameList& frames) { velkor::instance().getFrames(frames); }

void Velkor_clearFrames() { velkor::instance().clearFrames(); }

extern "C" void velkor_get_status(VelkorStatus* status) {
  if (status == nullptr) return;
  try {
    velkor::instance().getStatus(*status);
  } catch (...) {
    // Only creating the recorder can fail (for memory): until it exists the
    // state is that of a fresh one.
    *status = VelkorStatus{};
    status->capacity = velkor::FrameRecorder::kCapacity;
  }
}
