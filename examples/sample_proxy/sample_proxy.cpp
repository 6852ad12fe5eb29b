// SPDX-License-Identifier: MIT
// A sample proxy library for velkor.
//
// It keeps a bounded list of frames of its own, fed through
// sample_proxy_push() by whoever produces them (here: the demo host). While
// velkor forwards to it, velkor's clients see these frames instead of the
// locally recorded ones. Every list handed out by _COM_Velkor_getFrames is
// allocated here and freed here, in _COM_Velkor_DestroyFramesPtr.
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "velkor_proxy.h"

namespace {

constexpr std::size_t kLimit = 1000;  // the oldest frames go first

std::mutex mutex;
std::deque<std::string> frames;
bool enabled = false;

char* copyOf(const std::string& text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

// Feeds one frame to the proxy; kept only while velkor's client has
// recording switched on.
VELKOR_PROXY_EXPORT void sample_proxy_push(const char* text);
VELKOR_PROXY_EXPORT void sample_proxy_push(const char* text) {
  std::lock_guard<std::mutex> guard(mutex);
  if (!enabled || text == nullptr) return;
  if (frames.size() == kLimit) frames.pop_front();
  frames.emplace_back(text);
}

VELKOR_PROXY_EXPORT void _COM_Velkor_enableStorage(bool enable) {
  std::lock_guard<std::mutex> guard(mutex);
  enabled = enable;
}

VELKOR_PROXY_EXPORT void _COM_Velkor_getFrames(char*** list, int32_t* count) {
  std::lock_guard<std::mutex> guard(mutex);
  char** array = new char*[frames.size()]();
  try {
    for (std::size_t i = 0; i < frames.size(); ++i) array[i] = copyOf(frames[i]);
  } catch (...) {
    for (std::size_t i = 0; i < frames.size(); ++i) delete[] array[i];
    delete[] array;
    throw;
  }
  *list = array;
  *count = static_cast<int32_t>(frames.size());
}

VELKOR_PROXY_EXPORT void _COM_Velkor_DestroyFramesPtr(char*** list, int32_t count) {
  if (list == nullptr || *list == nullptr) return;
  char** array = *list;
  for (int32_t i = 0; i < count; ++i) delete[] array[i];
  delete[] array;
  *list = nullptr;
}

VELKOR_PROXY_EXPORT void _COM_Velkor_clearFrames() {
  std::lock_guard<std::mutex> guard(mutex);
  frames.clear();
}
