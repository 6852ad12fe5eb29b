// SPDX-License-Identifier: MIT
// Built into the test proxies whose load or unload code calls back into
// velkor, as a proxy's static constructor or destructor may:
//   TEST_PROXY_BINDS_AT_LOAD     the constructor calls velkor_wait_frames(1, 20000),
//                                then Velkor_Initialize(false, path)
//   TEST_PROXY_UNBINDS_AT_UNLOAD the destructor calls Velkor_UnInitialize()
//   TEST_PROXY_CLEARS_AT_UNLOAD  the destructor calls Velkor_clearFrames(),
//                                which goes to the proxy bound by then
//   TEST_PROXY_WAITS_AT_UNLOAD   the destructor calls velkor_wait_frames(1, 0),
//                                a C call that fails and sets its reason
// velkor is loading or unloading this very library at that moment.
#include "velkor.h"
#include "velkor_proxy.h"

namespace {

int resultAtLoad = -1;  // what the constructor's Velkor_Initialize returned
int waitAtLoad = -1;    // what its velkor_wait_frames returned

#ifdef TEST_PROXY_BINDS_AT_LOAD
struct BindAtLoad {
  BindAtLoad() {
    waitAtLoad = velkor_wait_frames(1, 20000) ? 1 : 0;
    resultAtLoad = Velkor_Initialize(false, TEST_PROXY_BINDS_AT_LOAD) ? 1 : 0;
  }
} bindAtLoad;
#endif

#ifdef TEST_PROXY_UNBINDS_AT_UNLOAD
struct UnbindAtUnload {
  UnbindAtUnload() = default;
  UnbindAtUnload(const UnbindAtUnload&) = delete;
  UnbindAtUnload& operator=(const UnbindAtUnload&) = delete;
  ~UnbindAtUnload() { Velkor_UnInitialize(); }
} unbindAtUnload;
#endif

#ifdef TEST_PROXY_CLEARS_AT_UNLOAD
struct ClearAtUnload {
  ClearAtUnload() = default;
  ClearAtUnload(const ClearAtUnload&) = delete;
  ClearAtUnload& operator=(const ClearAtUnload&) = delete;
  ~ClearAtUnload() { Velkor_clearFrames(); }
} clearAtUnload;
#endif

#ifdef TEST_PROXY_WAITS_AT_UNLOAD
struct WaitAtUnload {
  WaitAtUnload() = default;
  WaitAtUnload(const WaitAtUnload&) = delete;
  WaitAtUnload& operator=(const WaitAtUnload&) = delete;
  ~WaitAtUnload() { velkor_wait_frames(1, 0); }
} waitAtUnload;
#endif

}  // namespace

VELKOR_PROXY_EXPORT int test_proxy_result_at_load() { return resultAtLoad; }
VELKOR_PROXY_EXPORT int test_proxy_wait_at_load() { return waitAtLoad; }
