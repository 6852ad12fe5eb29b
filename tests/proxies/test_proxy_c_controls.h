// SPDX-License-Identifier: MIT
/* C-callable controls of the test proxy, for tests written in C and for
   Python (ctypes). They act on the same control block as
   test_proxy_control(). Not thread-safe: set them up while no client call
   is running. */
#ifndef VELKOR_TESTS_PROXIES_TEST_PROXY_C_CONTROLS_H_
#define VELKOR_TESTS_PROXIES_TEST_PROXY_C_CONTROLS_H_

#ifdef __cplusplus
#include <cstdint>
extern "C" {
#else
#include <stdint.h>
#endif

#if defined(_WIN32)
#define TEST_PROXY_C_EXPORT __declspec(dllexport)
#else
#define TEST_PROXY_C_EXPORT __attribute__((visibility("default")))
#endif

/* Forgets the entries, the throwing entry point and the call counts. */
TEST_PROXY_C_EXPORT void test_proxy_reset(void);

/* Adds one entry to what getFrames hands out: a copy of the NUL-terminated
   `text`, or a null entry when `text` is null. */
TEST_PROXY_C_EXPORT void test_proxy_add_entry(const char* text);

/* From now on the named entry point ("enableStorage", "getFrames",
   "DestroyFramesPtr", "clearFrames") throws std::runtime_error when called;
   null or an empty name stops it. */
TEST_PROXY_C_EXPORT void test_proxy_throw_from(const char* entry_point);

/* How often each entry point has been called, by the name above, and the
   number of lists handed out and not yet released ("liveLists"); -1 for
   an unknown name. */
TEST_PROXY_C_EXPORT int32_t test_proxy_count(const char* name);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // VELKOR_TESTS_PROXIES_TEST_PROXY_C_CONTROLS_H_
