// The forwarding branches of the client operations, run under the
// recorder's lock while a proxy is bound and forwarding is on.
#include <cstdint>

#include "recorder/frame_recorder.h"

namespace velkor {

void FrameRecorder::forwardEnableStorage(bool enable) { proxyEntryPoints.enableStorage(enable); }

void FrameRecorder::forwardClearFrames() { proxyEntryPoints.clearFrames(); }

// Replaces the local frames with the proxy's. The proxy's list is handed
// back to it on every way out, even when copying a string throws, with the
// count exactly as the proxy returned it.
void FrameRecorder::forwardGetFrames() {
  frames.clear();
  char** list = nullptr;
  std::int32_t count = 0;
  proxyEntryPoints.getFrames(&list, &count);
  if (list == nullptr) return;
  const std::int32_t returnedCount = count;
  try {
    for (std::int32_t i = 0; i < returnedCount; ++i) {
      if (list[i] != nullptr) frames.emplace_back(list[i]);
    }
  } catch (...) {
    proxyEntryPoints.destroyFramesPtr(&list, returnedCount);
    throw;
  }
  proxyEntryPoints.destroyFramesPtr(&list, returnedCount);
}

}  // namespace velkor
