// SPDX-License-Identifier: MIT
// An ordinary host plugin, not a proxy: its static constructor and
// destructor record a frame and call velkor, as a plugin that logs through
// velkor does. The loader runs them under its own locks.
#include <string>

#include "velkor.h"

namespace {

void record(const std::string& text) { store(3, 0, text.data(), static_cast<int16_t>(text.size())); }

struct CallsAtLoad {
  CallsAtLoad() {
    record("plugin loaded");
    FrameList frames;
    Velkor_getFrames(frames);
    VelkorStatus status{};
    velkor_get_status(&status);
    Velkor_Initialize(true, nullptr);
  }
  CallsAtLoad(const CallsAtLoad&) = delete;
  CallsAtLoad& operator=(const CallsAtLoad&) = delete;
  ~CallsAtLoad() {
    record("plugin unloaded");
    Velkor_clearFrames();
  }
} callsAtLoad;

}  // namespace
