// SPDX-License-Identifier: MIT
// The forwarding branches of the client operations, run under the
// recorder's lock while a proxy is bound and forwarding is on.
#include <cstdint>

#include "proxy/call_out.h"
#include "recorder/frame_recorder.h"

namespace velkor {

// Every call into the proxy runs under a mark of the calling thread
// (CallOutMark): a client call that an entry point makes back into velkor
// acts locally, and an unbind made there leaves the unloading to the client
// call that holds the lock (clientCall), once it has released it.
using ProxyCall = CallOutMark;
constexpr CallOutMark::Place kInProxy = CallOutMark::Place::kProxyEntryPoint;

// Each branch calls through its own copy of the entry points: what a
// callback does to the binding cannot change the proxy a call goes to.

void FrameRecorder::forwardEnableStorage(bool enable) {
  const proxy::EnableStorageFn entryPoint = proxyEntryPoints.enableStorage;
  ProxyCall call(kInProxy);
  entryPoint(enable);
}

void FrameRecorder::forwardClearFrames() {
  const proxy::ClearFramesFn entryPoint = proxyEntryPoints.clearFrames;
  ProxyCall call(kInProxy);
  entryPoint();
}

// Replaces the local frames with the proxy's. The proxy's list is handed
// back to the proxy that gave it, on every way out, even when copying a
// string throws, with the count exactly as the proxy returned it.
void FrameRecorder::forwardGetFrames() {
  frames.clear();
  storedBytes = 0;
  storedBytesKnown = true;
  const ProxyEntryPoints entryPoints = proxyEntryPoints;
  ProxyCall call(kInProxy);
  char** list = nullptr;
  std::int32_t count = 0;
  // The entry point may call back: frames it stores are counted in
  // storedBytes as they come, and a take or clear inside it leaves the
  // count exact.
  entryPoints.getFrames(&list, &count);
  if (list == nullptr) return;
  // The proxy's strings are not counted one by one: the next take that
  // needs the bytes counts them.
  storedBytesKnown = false;
  const std::int32_t returnedCount = count;
  try {
    for (std::int32_t i = 0; i < returnedCount; ++i) {
      if (list[i] != nullptr) frames.emplace_back(list[i]);
    }
  } catch (...) {
    entryPoints.destroyFramesPtr(&list, returnedCount);
    throw;
  }
  entryPoints.destroyFramesPtr(&list, returnedCount);
}

}  // namespace velkor
