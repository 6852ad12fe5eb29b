// SPDX-License-Identifier: MIT
// Points inside a producer's store where the internal tests can stall it.
// Compiled in only by the build of those tests (VELKOR_STORE_HOOKS).
#ifndef VELKOR_SRC_RECORDER_STORE_HOOKS_H_
#define VELKOR_SRC_RECORDER_STORE_HOOKS_H_

#ifdef VELKOR_STORE_HOOKS
namespace velkor {
namespace hooks {
// Called by a producer after it has taken its position and before it marks
// its slot, with the position's text.
extern void (*midStore)(const char* data, unsigned long length);
// Called by a producer as soon as it has taken its position.
extern void (*afterPosition)(const char* data, unsigned long length);
}  // namespace hooks
}  // namespace velkor
#define VELKOR_STORE_HOOK(hook, text)                                                          \
  do {                                                                                         \
    if (::velkor::hooks::hook != nullptr) ::velkor::hooks::hook((text).data(), (text).size()); \
  } while (false)
#else
#define VELKOR_STORE_HOOK(hook, text) static_cast<void>(0)
#endif

#endif  // VELKOR_SRC_RECORDER_STORE_HOOKS_H_
