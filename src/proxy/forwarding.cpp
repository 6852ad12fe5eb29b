// The forwarding branches of the client operations, run under the
// recorder's lock while a proxy is bound and forwarding is on.
#include <cstdint>
#include <exception>

#include "recorder/frame_recorder.h"

namespace velkor {

// Marks a proxy entry point as running for its lifetime. An entry point may
// call back and unbind the proxy; the library then stays loaded until the
// outermost entry point has returned here, so that no code still on this
// thread's stack is unloaded. An exception on its way out may belong to the
// proxy (its type, its destructor): then the library stays loaded until the
// next proxy call or unbind that ends normally.
class FrameRecorder::ProxyCall {
 public:
  explicit ProxyCall(FrameRecorder& recorder)
      : recorder_(recorder), exceptionsAtStart_(std::uncaught_exceptions()) {
    ++recorder_.proxyCallDepth;
  }
  ~ProxyCall() {
    if (--recorder_.proxyCallDepth == 0 && std::uncaught_exceptions() == exceptionsAtStart_) {
      recorder_.unloadReleasedLibraries();
    }
  }
  ProxyCall(const ProxyCall&) = delete;
  ProxyCall& operator=(const ProxyCall&) = delete;

 private:
  FrameRecorder& recorder_;
  const int exceptionsAtStart_;
};

// Each branch calls through its own copy of the entry points: what a
// callback does to the binding cannot change the proxy a call goes to.

void FrameRecorder::forwardEnableStorage(bool enable) {
  const proxy::EnableStorageFn entryPoint = proxyEntryPoints.enableStorage;
  ProxyCall call(*this);
  entryPoint(enable);
}

void FrameRecorder::forwardClearFrames() {
  const proxy::ClearFramesFn entryPoint = proxyEntryPoints.clearFrames;
  ProxyCall call(*this);
  entryPoint();
}

// Replaces the local frames with the proxy's. The proxy's list is handed
// back to the proxy that gave it, on every way out, even when copying a
// string throws, with the count exactly as the proxy returned it.
void FrameRecorder::forwardGetFrames() {
  frames.clear();
  const ProxyEntryPoints entryPoints = proxyEntryPoints;
  ProxyCall call(*this);
  char** list = nullptr;
  std::int32_t count = 0;
  entryPoints.getFrames(&list, &count);
  if (list == nullptr) return;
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
