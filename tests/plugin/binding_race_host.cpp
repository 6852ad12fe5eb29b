// SPDX-License-Identifier: MIT
// A host that loads a plugin whose static constructor binds a proxy
// (binds_at_load.cpp) on one thread, while the main thread binds the same
// proxy: the main thread's load waits for the loader's lock, which the
// constructor holds, so a constructor that waited for the main thread's bind
// would hang the host. Run as a child process with a time limit by
// loader_race_test.cpp.
//
//   velkor_binding_race_host <plugin path> <proxy path>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "velkor.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velkor_binding_race_host <plugin> <proxy>\n");
    return 2;
  }
  const char* const plugin = argv[1];
  const char* const proxy = argv[2];
  setenv("VELKOR_PLUGIN_BIND_PATH", proxy, 1);  // NOLINT(concurrency-mt-unsafe): no other thread yet
  void* handle = nullptr;
  std::thread loader([plugin, &handle] { handle = dlopen(plugin, RTLD_NOW | RTLD_LOCAL); });
  // The constructor is running (and sleeping) by now; this bind's load
  // waits for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool bound = Velkor_Initialize(true, proxy);
  loader.join();
  if (handle == nullptr) {
    std::fprintf(stderr, "velkor_binding_race_host: dlopen failed: %s\n", dlerror());
    return 3;
  }
  auto boundAtLoad = reinterpret_cast<int (*)()>(dlsym(handle, "plugin_bound_at_load"));
  auto reasonAtLoad = reinterpret_cast<const char* (*)()>(dlsym(handle, "plugin_reason_at_load"));
  if (boundAtLoad == nullptr || reasonAtLoad == nullptr) return 4;
  const int atLoad = boundAtLoad();
  std::printf("main thread bound: %d; constructor bound: %d (%s)\n", bound ? 1 : 0, atLoad, reasonAtLoad());
  // Whichever came first bound the proxy; the other found it bound, or
  // returned at once, saying why.
  VelkorStatus status{};
  velkor_get_status(&status);
  if (!status.proxy_ready || atLoad < 0) return 5;
  if (atLoad == 0 && std::string(reasonAtLoad()).find("another thread") == std::string::npos) return 6;
  dlclose(handle);
  return 0;
}
