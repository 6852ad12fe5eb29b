// The four entry points looked up in a bound proxy library.
#ifndef VELKOR_SRC_PROXY_PROXY_ENTRY_POINTS_H_
#define VELKOR_SRC_PROXY_PROXY_ENTRY_POINTS_H_

#include "velkor_proxy.h"

namespace velkor {

// Entry-point addresses in lookup order; null where the proxy lacks the name.
struct ProxyEntryPoints {
  proxy::EnableStorageFn enableStorage = nullptr;
  proxy::GetFramesFn getFrames = nullptr;
  proxy::DestroyFramesPtrFn destroyFramesPtr = nullptr;
  proxy::ClearFramesFn clearFrames = nullptr;

  bool complete() const {
    return enableStorage != nullptr && getFrames != nullptr && destroyFramesPtr != nullptr &&
           clearFrames != nullptr;
  }
};

}  // namespace velkor

#endif  // VELKOR_SRC_PROXY_PROXY_ENTRY_POINTS_H_
