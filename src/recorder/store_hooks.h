// SPDX-License-Identifier: MIT
// A point inside a producer's store where the internal tests can stall it.
// Compiled in only by the build of those tests (VELKOR_STORE_HOOKS).
#ifndef VELKOR_SRC_RECORDER_STORE_HOOKS_H_
#define VELKOR_SRC_RECORDER_STORE_HOOKS_H_

#ifdef VELKOR_STORE_HOOKS
namespace velkor {
namespace hooks {
// Called by a producer after it has taken its position and before it marks
// its slot, with the position's text.
extern void (*midStore)(const char* data, unsigned long length);
}  // namespace hooks
}  // namespace velkor
#define VELKOR_MID_STORE_HOOK(text)                                                                    \
  do {                                                                                                 \
    if (::velkor::hooks::midStore != nullptr) ::velkor::hooks::midStore((text).data(), (text).size()); \
  } while (false)
#else
#define VELKOR_MID_STORE_HOOK(text) static_cast<void>(0)
#endif

#endif  // VELKOR_SRC_RECORDER_STORE_HOOKS_H_
