// SPDX-License-Identifier: MIT
#include "proxy/call_out.h"

#include "recorder/frame_recorder.h"

namespace velkor {

namespace {

// Plain flags, constant-initialised: reading one allocates nothing and works
// on any thread, at exit too.
thread_local bool inProxyEntryPoint = false;
thread_local bool inLoader = false;

}  // namespace

bool FrameRecorder::insideProxyCode() noexcept { return inProxyEntryPoint; }
bool FrameRecorder::insideLoadOrUnloadCode() noexcept { return inLoader; }

CallOutMark::CallOutMark(Place place) noexcept
    : flag_(place == Place::kProxyEntryPoint ? inProxyEntryPoint : inLoader), before_(flag_) {
  flag_ = true;
}

CallOutMark::~CallOutMark() { flag_ = before_; }

}  // namespace velkor
