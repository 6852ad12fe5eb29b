// Built into the test proxies whose load or unload code calls back into
// velkor, as a proxy's static constructor or destructor may:
//   TEST_PROXY_BINDS_AT_LOAD    the constructor calls Velkor_Initialize(false, path)
//   TEST_PROXY_UNBINDS_AT_UNLOAD the destructor calls Velkor_UnInitialize()
// velkor is loading or unloading this very library at that moment.
#include "test_proxy_control.h"
#include "velkor.h"
#include "velkor_proxy.h"

namespace {

int resultAtLoad = -1;  // what the constructor's Velkor_Initialize returned

struct LoadCallbacks {
  LoadCallbacks() {
#ifdef TEST_PROXY_BINDS_AT_LOAD
    resultAtLoad = Velkor_Initialize(false, TEST_PROXY_BINDS_AT_LOAD) ? 1 : 0;
#endif
  }
  ~LoadCallbacks() {
#ifdef TEST_PROXY_UNBINDS_AT_UNLOAD
    Velkor_UnInitialize();
#endif
  }
} callbacks;

}  // namespace

VELKOR_PROXY_EXPORT int test_proxy_result_at_load() { return resultAtLoad; }
