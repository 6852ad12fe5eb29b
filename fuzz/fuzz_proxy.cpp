// SPDX-License-Identifier: MIT
// A fuzz proxy: built as proxy A and proxy B (complete) and as the
// incomplete proxy (FUZZ_PROXY_WITHOUT_CLEAR, no clearFrames), each with its
// FUZZ_PROXY_ID. Its entry points, and its load and unload code, hand
// every call to the fuzzer.
#include "fuzz_proxy_hooks.h"
#include "velkor_proxy.h"

namespace {

struct LibraryCode {
  LibraryCode() { velkor_fuzz_proxy_hooks()->loaded(FUZZ_PROXY_ID); }
  ~LibraryCode() { velkor_fuzz_proxy_hooks()->unloaded(FUZZ_PROXY_ID); }
  LibraryCode(const LibraryCode&) = delete;
  LibraryCode& operator=(const LibraryCode&) = delete;
} libraryCode;

}  // namespace

VELKOR_PROXY_EXPORT void _COM_Velkor_enableStorage(bool enable) {
  velkor_fuzz_proxy_hooks()->enableStorage(FUZZ_PROXY_ID, enable);
}

VELKOR_PROXY_EXPORT void _COM_Velkor_getFrames(char*** list, int32_t* count) {
  velkor_fuzz_proxy_hooks()->getFrames(FUZZ_PROXY_ID, list, count);
}

VELKOR_PROXY_EXPORT void _COM_Velkor_DestroyFramesPtr(char*** list, int32_t count) {
  velkor_fuzz_proxy_hooks()->destroyFramesPtr(FUZZ_PROXY_ID, list, count);
}

#ifndef FUZZ_PROXY_WITHOUT_CLEAR
VELKOR_PROXY_EXPORT void _COM_Velkor_clearFrames() { velkor_fuzz_proxy_hooks()->clearFrames(FUZZ_PROXY_ID); }
#endif
