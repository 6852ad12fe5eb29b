// SPDX-License-Identifier: MIT
// The four entry points looked up in a bound proxy library.
#ifndef VELKOR_SRC_PROXY_PROXY_ENTRY_POINTS_H_
#define VELKOR_SRC_PROXY_PROXY_ENTRY_POINTS_H_

#include <string>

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

  // The names not found, in lookup order, separated by ", ".
  std::string missingNames() const {
    std::string names;
    const auto note = [&names](const void* address, const char* name) {
      if (address != nullptr) return;
      if (!names.empty()) names += ", ";
      names += name;
    };
    note(reinterpret_cast<const void*>(enableStorage), proxy::kEnableStorageName);
    note(reinterpret_cast<const void*>(getFrames), proxy::kGetFramesName);
    note(reinterpret_cast<const void*>(destroyFramesPtr), proxy::kDestroyFramesPtrName);
    note(reinterpret_cast<const void*>(clearFrames), proxy::kClearFramesName);
    return names;
  }
};

}  // namespace velkor

#endif  // VELKOR_SRC_PROXY_PROXY_ENTRY_POINTS_H_
