// SPDX-License-Identifier: MIT
// The soak run's proxy: hands out a few frames of its own and calls back
// into velkor from every entry point, as real proxies do. Every eighth
// getFrames unbinds it from inside the entry point. Its state is per load:
// each bind maps it afresh.
#include <atomic>
#include <cstring>

#include "velkor.h"
#include "velkor_proxy.h"

namespace {

constexpr int kListSize = 3;
std::atomic<unsigned> getFramesCalls{0};

void storeOwnFrame(const char* text) { store(3, 0, text, static_cast<int16_t>(std::strlen(text))); }

char* copyOf(const char* text) {
  char* copy = new char[std::strlen(text) + 1];
  std::strcpy(copy, text);
  return copy;
}

}  // namespace

VELKOR_PROXY_EXPORT void _COM_Velkor_enableStorage(bool) {
  // A local read from inside an entry point.
  FrameList frames;
  Velkor_getFrames(frames);
}

VELKOR_PROXY_EXPORT void _COM_Velkor_getFrames(char*** list, int32_t* count) {
  storeOwnFrame("proxy callback");
  VelkorStatus status;
  velkor_get_status(&status);
  if (getFramesCalls.fetch_add(1) % 8 == 7) Velkor_UnInitialize();
  char** array = new char*[kListSize];
  for (int i = 0; i < kListSize; ++i) array[i] = copyOf("proxy list");
  *list = array;
  *count = kListSize;
}

VELKOR_PROXY_EXPORT void _COM_Velkor_DestroyFramesPtr(char*** list, int32_t count) {
  for (int32_t i = 0; i < count; ++i) delete[](*list)[i];
  delete[] * list;
  *list = nullptr;
}

VELKOR_PROXY_EXPORT void _COM_Velkor_clearFrames() { storeOwnFrame("proxy clear"); }
