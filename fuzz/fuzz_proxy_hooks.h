// SPDX-License-Identifier: MIT
// What the fuzz proxies call: every entry point of a fuzz proxy passes its
// call on to the API fuzzer, which exports velkor_fuzz_proxy_hooks(). The
// proxies keep no state of their own, so that unloading one loses nothing.
#ifndef VELKOR_FUZZ_FUZZ_PROXY_HOOKS_H_
#define VELKOR_FUZZ_FUZZ_PROXY_HOOKS_H_

#include <cstdint>

extern "C" {

struct VelkorFuzzProxyHooks {
  void (*enableStorage)(int proxy, bool enable);
  void (*getFrames)(int proxy, char*** list, std::int32_t* count);
  void (*destroyFramesPtr)(int proxy, char*** list, std::int32_t count);
  void (*clearFrames)(int proxy);
  // The proxy's static constructor and destructor: the loader maps or
  // unmaps it.
  void (*loaded)(int proxy);
  void (*unloaded)(int proxy);
};

__attribute__((visibility("default"))) VelkorFuzzProxyHooks* velkor_fuzz_proxy_hooks();
}

#endif  // VELKOR_FUZZ_FUZZ_PROXY_HOOKS_H_
