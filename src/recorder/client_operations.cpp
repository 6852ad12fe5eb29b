// SPDX-License-Identifier: MIT
// The client operations and their exported wrappers.
#include <algorithm>
#include <new>

#include "port/forced_unwind.h"
#include "recorder/client_call.h"
#include "recorder/frame_recorder.h"

namespace velkor {

void FrameRecorder::enableStorage(bool enable) {
  clientCall([this, enable] {
    if (shutDownDone) return;
    storageEnabled = enable;
    updateIntake();
    // The switch's instant: positions taken after it are dropped while it
    // is off, kept while it is on.
    settle(false);
    // Nothing more will come to those who wait.
    if (!enable) waiters.releaseAll(WaitOutcome::kSwitchedOff);
    if (forwarding()) forwardEnableStorage(enable);
  });
}

void FrameRecorder::getFrames(FrameList& out) {
  clientCall([this, &out] {
    // A shutdown that could not release the store leaves it in place.
    if (shutDownDone) {
      out.clear();
      return;
    }
    settle(false);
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
  });
}

void FrameRecorder::visitFrames(FrameVisitor visit, void* context) {
  clientCall([this, visit, context] {
    if (shutDownDone) {
      visit(FrameList(), context);
      return;
    }
    settle(false);
    if (forwarding()) forwardGetFrames();
    visit(frames, context);
  });
}

void FrameRecorder::emptyStore() noexcept {
  const auto worthKeeping = [](const std::string& frame) { return SpareBuffers::worthKeeping(frame); };
  if (!shutDownDone && !spares.reserved() && std::any_of(frames.begin(), frames.end(), worthKeeping)) {
    try {
      spares.reserve();
    } catch (const std::bad_alloc&) {
      // No room for spare buffers: the frames' buffers are freed instead.
    }
  }
  const VisitBlock block(*this);
  keepSpareBuffersIn(frames, false, 0);
  frames.clear();
  meta.clear();
  storedBytes = 0;
  storedBytesKnown = true;
}

void FrameRecorder::clearFrames() {
  clientCall([this] {
    if (shutDownDone) return;
    settle(true);
    emptyStore();
    markEmptied();
    if (forwarding()) forwardClearFrames();
  });
}

void FrameRecorder::getStatus(VelkorStatus& status) {
  Guard guard(lock);
  settle(false);
  status.stored = static_cast<std::uint32_t>(frames.size());
  status.capacity = capacity;
  status.dropped = dropCount();
  status.recording = storageEnabled;
  status.overflowed = overflowed;
  status.forwarding = forwardToProxy;
  // A library unbound and not yet unloaded is still held.
  status.proxy_loaded = proxyLoaded || !releasedLibraries.empty();
  status.proxy_ready = proxyReady;
}

}  // namespace velkor

void Velkor_enableStorage(bool enable) { velkor::instance().enableStorage(enable); }

void Velkor_getFrames(FrameList& frames) { velkor::instance().getFrames(frames); }

void Velkor_clearFrames() { velkor::instance().clearFrames(); }

extern "C" VELKOR_CATCHES_FORCED_UNWIND void velkor_get_status(VelkorStatus* status) {
  if (status == nullptr) return;
  try {
    velkor::instance().getStatus(*status);
  } catch (const velkor::port::ForcedUnwind&) {
    throw;  // a thread's cancellation goes on
  } catch (...) {
    // Only creating the recorder can fail (for memory): until it exists the
    // state is that of a fresh one.
    *status = VelkorStatus{};
    status->capacity = velkor::FrameRecorder::kCapacity;
  }
}
