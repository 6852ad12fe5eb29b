// SPDX-License-Identifier: MIT
// FrameRecorder::clientCall(): the frame of every client operation that may
// call the proxy or the loader.
#ifndef VELKOR_SRC_RECORDER_CLIENT_CALL_H_
#define VELKOR_SRC_RECORDER_CLIENT_CALL_H_

#include <utility>

#include "recorder/frame_recorder.h"

namespace velkor {

// The operation runs under `lock`. A library that it (or a proxy entry point
// calling back inside it) unbound is unloaded after the lock is released,
// before the call returns; when the operation throws, the exception may be
// the proxy's, so the library stays loaded for a later call. Libraries left
// by earlier calls go too, unless another thread is binding or unloading.
template <typename Operation>
void FrameRecorder::clientCall(Operation&& operation) {
  Unloading unloading = Unloading::kNone;
  {
    Guard guard(lock);
    const std::size_t releasedBefore = releasedLibraries.size();
    std::forward<Operation>(operation)();
    if (releasedLibraries.size() > releasedBefore) {
      unloading = Unloading::kWait;
    } else if (!releasedLibraries.empty()) {
      unloading = Unloading::kUnlessBusy;
    }
  }
  if (unloading != Unloading::kNone) unloadReleasedLibraries(unloading);
}

}  // namespace velkor

#endif  // VELKOR_SRC_RECORDER_CLIENT_CALL_H_
