// SPDX-License-Identifier: MIT
// FrameRecorder::clientCall(): the frame of every client operation that may
// call the proxy or the loader.
#ifndef VELKOR_SRC_RECORDER_CLIENT_CALL_H_
#define VELKOR_SRC_RECORDER_CLIENT_CALL_H_

#include <exception>
#include <utility>

#include "recorder/frame_recorder.h"

namespace velkor {

// The operation runs under `lock`. Once the lock is released, a library
// that it (or a proxy entry point calling back inside it) unbound is
// unloaded before the call returns, with any that earlier calls left, unless
// another thread's exception from it may still be in hand, or another thread
// is binding or unloading (which then unloads it). When the operation
// throws, the exception may be the proxy's: nothing is unloaded here.
template <typename Operation>
void FrameRecorder::clientCall(Operation&& operation) {
  bool unload = false;
  {
    Guard guard(lock);
    // When the operation throws, what it released is no longer this
    // thread's to unload: its claims go as the lock does. Otherwise they go
    // once it has tried the unload (unloadReleasedLibraries).
    struct DropClaimsOnThrow {
      FrameRecorder& recorder;
      const int exceptions = std::uncaught_exceptions();
      ~DropClaimsOnThrow() {
        if (std::uncaught_exceptions() > exceptions) recorder.dropOwnUnloadClaims();
      }
      DropClaimsOnThrow(const DropClaimsOnThrow&) = delete;
      DropClaimsOnThrow& operator=(const DropClaimsOnThrow&) = delete;
    } dropClaims{*this};
    std::forward<Operation>(operation)();
    forgetOwnExceptionsIfDone();
    unload = unloadPending();
  }
  if (unload) unloadReleasedLibraries();
}

}  // namespace velkor

#endif  // VELKOR_SRC_RECORDER_CLIENT_CALL_H_
