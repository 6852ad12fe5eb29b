// SPDX-License-Identifier: MIT
// An ordinary host plugin, not a proxy, whose static constructor binds a
// proxy (the path in VELKOR_PLUGIN_BIND_PATH), or unbinds the bound one
// (VELKOR_PLUGIN_UNBIND set), once another thread has had time to begin a
// bind or an unload of its own. The loader runs the constructor under its
// lock, which that other thread's load or unload then waits for.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "velkor.h"

namespace {

int boundAtLoad = -1;  // what velkor_initialize returned, once it has
std::string reasonAtLoad;
long long bindMilliseconds = -1;  // how long that call took

struct BindsAtLoad {
  BindsAtLoad() {
    const char* const path = std::getenv("VELKOR_PLUGIN_BIND_PATH");
    const bool unbind = std::getenv("VELKOR_PLUGIN_UNBIND") != nullptr;
    if (path == nullptr && !unbind) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    if (unbind) {
      Velkor_UnInitialize();
      boundAtLoad = 0;
      return;
    }
    const auto started = std::chrono::steady_clock::now();
    boundAtLoad = velkor_initialize(true, path) ? 1 : 0;
    bindMilliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    reasonAtLoad = velkor_last_error();
  }
} bindsAtLoad;

}  // namespace

extern "C" __attribute__((visibility("default"))) int plugin_bound_at_load() { return boundAtLoad; }
extern "C" __attribute__((visibility("default"))) const char* plugin_reason_at_load() {
  return reasonAtLoad.c_str();
}
extern "C" __attribute__((visibility("default"))) long long plugin_bind_milliseconds() {
  return bindMilliseconds;
}
