// SPDX-License-Identifier: MIT
// The test proxy's own controls: what its getFrames hands out, what it has
// been called with, and a hook that calls back into velkor.
#ifndef VELKOR_TESTS_PROXIES_TEST_PROXY_CONTROL_H_
#define VELKOR_TESTS_PROXIES_TEST_PROXY_CONTROL_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TestProxyControl {
  // What _COM_Velkor_getFrames returns: a null list, or an array holding a
  // copy of each entry (a null pointer where `isNull`).
  struct Entry {
    std::string text;
    bool isNull = false;
  };
  bool returnNullList = false;
  std::vector<Entry> entries;
  // When set, the count reported instead of entries.size().
  bool overrideCount = false;
  std::int32_t reportedCount = 0;
  // Thrown from getFrames when set: an exception type of the proxy's own,
  // derived from std::runtime_error, whose what() and destructor are the
  // proxy's code; what() calls onWhat first, when set.
  bool throwFromGetFrames = false;
  std::function<void()> onWhat;

  // Called at the start of each entry point with its name, on the calling
  // thread; tests use it to call back into velkor.
  std::function<void(const char*)> onCall;

  // What has been seen.
  int enableCalls = 0;
  bool lastEnable = false;
  int getFramesCalls = 0;
  int destroyCalls = 0;
  std::int32_t lastDestroyCount = 0;
  bool destroyGotOwnList = false;
  int clearCalls = 0;
  int liveLists = 0;  // lists handed out and not yet released
};

// Exported by the test proxy: its one control block.
extern "C" TestProxyControl* test_proxy_control();
using TestProxyControlFn = TestProxyControl* (*)();

#endif  // VELKOR_TESTS_PROXIES_TEST_PROXY_CONTROL_H_
