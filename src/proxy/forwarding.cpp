// SPDX-License-Identifier: MIT
// The forwarding branches of the client operations, run under the
// recorder's lock while a proxy is bound and forwarding is on.
#include <cstdint>

#include "port/forced_unwind.h"
#include "proxy/call_out.h"
#include "recorder/frame_recorder.h"

namespace velkor {

// Every call into the proxy runs under a mark of the calling thread
// (CallOutMark): a client call that an entry point makes back into velkor
// acts locally, and an unbind made there leaves the unloading to the client
// call that holds the lock (clientCall), once it has released it. An
// exception that leaves an entry point is noted for the calling thread, so
// that no thread unloads the library while this one may still handle it.
using ProxyCall = CallOutMark;
constexpr CallOutMark::Place kInProxy = CallOutMark::Place::kProxyEntryPoint;

template <typename EntryPoint, typename... Arguments>
VELKOR_CATCHES_FORCED_UNWIND void FrameRecorder::callProxy(const Poco::SharedLibrary* library,
                                                           EntryPoint entryPoint, Arguments... arguments) {
  ProxyCall mark(kInProxy);
  try {
    entryPoint(arguments...);
  } catch (const port::ForcedUnwind&) {
    throw;  // a thread's cancellation goes on
  } catch (...) {
    noteExceptionFromProxy(library);
    throw;
  }
}

// Each branch calls through its own copy of the entry points: what a
// callback does to the binding cannot change the proxy a call goes to.

void FrameRecorder::forwardEnableStorage(bool enable) {
  callProxy(proxyLibrary.get(), proxyEntryPoints.enableStorage, enable);
}

void FrameRecorder::forwardClearFrames() { callProxy(proxyLibrary.get(), proxyEntryPoints.clearFrames); }

void FrameRecorder::forwardClearFrames(const ProxyEntryPoints& entryPoints,
                                       const Poco::SharedLibrary* library) {
  callProxy(library, entryPoints.clearFrames);
}

// Replaces the local frames with the proxy's. The proxy's list is handed
// back to the proxy that gave it, on every way out, even when copying a
// string throws, with the count exactly as the proxy returned it.
void FrameRecorder::forwardGetFrames() {
  const VisitBlock block(*this);
  frames.clear();
  meta.clear();
  storedBytes = 0;
  storedBytesKnown = true;
  const ProxyEntryPoints entryPoints = proxyEntryPoints;
  const Poco::SharedLibrary* const library = proxyLibrary.get();
  char** list = nullptr;
  std::int32_t count = 0;
  // The entry point may call back: frames it stores are counted in
  // storedBytes as they come, and a take or clear inside it leaves the
  // count exact.
  callProxy(library, entryPoints.getFrames, &list, &count);
  if (list == nullptr) return;
  // The proxy's strings are not counted one by one: the next take that
  // needs the bytes counts them.
  storedBytesKnown = false;
  const std::int32_t returnedCount = count;
  try {
    for (std::int32_t i = 0; i < returnedCount; ++i) {
      if (list[i] == nullptr) continue;
      meta.reserve(frames.size() + 1);
      frames.emplace_back(list[i]);
      meta.emplace_back();
    }
  } catch (...) {
    callProxy(library, entryPoints.destroyFramesPtr, &list, returnedCount);
    throw;
  }
  callProxy(library, entryPoints.destroyFramesPtr, &list, returnedCount);
}

}  // namespace velkor
