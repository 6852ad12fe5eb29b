// SPDX-License-Identifier: MIT
// A host that loads and unloads a plugin whose load and unload code call
// velkor (calls_at_load.cpp) on one thread, while another thread binds and
// unbinds a proxy, a few hundred times each. Run as a child process with a
// timeout by loader_race_test.cpp: a hang is the fault it looks for.
//
//   velkor_loader_race_host <plugin path> <proxy path>
#include <dlfcn.h>

#include <cstdio>
#include <thread>

#include "velkor.h"

namespace {

constexpr int kRounds = 300;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velkor_loader_race_host <plugin> <proxy>\n");
    return 2;
  }
  const char* const plugin = argv[1];
  const char* const proxy = argv[2];
  // Recording on, so that the plugin's frames take velkor's lock.
  Velkor_enableStorage(true);
  bool pluginLoaded = true;
  bool proxyBound = true;
  std::thread loader([plugin, &pluginLoaded] {
    for (int i = 0; i < kRounds; ++i) {
      void* handle = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        pluginLoaded = false;
        return;
      }
      dlclose(handle);
    }
  });
  std::thread binder([proxy, &proxyBound] {
    for (int i = 0; i < kRounds; ++i) {
      if (!Velkor_Initialize(true, proxy)) proxyBound = false;
      Velkor_UnInitialize();
    }
  });
  loader.join();
  binder.join();
  if (!pluginLoaded || !proxyBound) {
    std::fprintf(stderr, "velkor_loader_race_host: %s\n", pluginLoaded ? "a bind failed" : "dlopen failed");
    return 3;
  }
  return 0;
}
