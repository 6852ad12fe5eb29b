// SPDX-License-Identifier: MIT
// A host that loads a plugin (binds_at_load.cpp) on one thread, whose static
// constructor binds or unbinds a proxy while the main thread binds, or
// unloads a proxy that an earlier call left: the main thread's load or
// unload waits for the loader's lock, which the constructor holds, so a
// constructor that waited for the main thread without a bound would hang
// the host. A bind there gives up after 2 s, with a reason and the
// loading-failure line. Run as a child process with a time limit by
// loader_race_test.cpp.
//
//   velkor_binding_race_host bind <plugin> <proxy>
//   velkor_binding_race_host unbind <plugin> <proxy> <second proxy>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "proxies/test_proxy_control.h"
#include "velkor.h"

namespace {

VelkorStatus status() {
  VelkorStatus now{};
  velkor_get_status(&now);
  return now;
}

bool loaded(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// Loads the plugin on another thread; the caller's next step runs while its
// constructor does.
class PluginLoad {
 public:
  explicit PluginLoad(const char* plugin)
      : loader_([this, plugin] { handle_ = dlopen(plugin, RTLD_NOW | RTLD_LOCAL); }) {
    // The constructor is running (and sleeping) by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  PluginLoad(const PluginLoad&) = delete;
  PluginLoad& operator=(const PluginLoad&) = delete;
  ~PluginLoad() {
    if (loader_.joinable()) loader_.join();
    if (handle_ != nullptr) dlclose(handle_);
  }
  void* finish() {
    loader_.join();
    return handle_;
  }

 private:
  void* handle_ = nullptr;
  std::thread loader_;
};

// The diagnostic lines, from whichever thread writes them.
std::mutex linesMutex;
std::string lines;

void keepLine(const char* line, void*) {
  const std::lock_guard<std::mutex> guard(linesMutex);
  lines += line;
}

// The main thread binds while the constructor binds.
int bindWhileTheConstructorBinds(const char* plugin, const char* proxy) {
  setenv("VELKOR_PLUGIN_BIND_PATH", proxy, 1);  // NOLINT(concurrency-mt-unsafe): no other thread yet
  velkor_set_diagnostic_handler(&keepLine, nullptr);
  PluginLoad load(plugin);
  const bool bound = Velkor_Initialize(true, proxy);
  void* handle = load.finish();
  if (handle == nullptr) return 3;
  auto boundAtLoad = reinterpret_cast<int (*)()>(dlsym(handle, "plugin_bound_at_load"));
  auto reasonAtLoad = reinterpret_cast<const char* (*)()>(dlsym(handle, "plugin_reason_at_load"));
  auto bindMilliseconds = reinterpret_cast<long long (*)()>(dlsym(handle, "plugin_bind_milliseconds"));
  if (boundAtLoad == nullptr || reasonAtLoad == nullptr || bindMilliseconds == nullptr) return 4;
  const int atLoad = boundAtLoad();
  const std::string reason = reasonAtLoad();
  std::printf("main thread bound: %d; constructor bound: %d after %lld ms (%s)\n", bound ? 1 : 0, atLoad,
              bindMilliseconds(), reason.c_str());
  // Whichever came first bound the proxy; the other found it bound, or gave
  // up within the bound, saying why, with the loading-failure line.
  if (!bound || !status().proxy_ready || atLoad < 0) return 5;
  if (atLoad == 1) return 0;
  if (reason.find("another thread") == std::string::npos) return 6;
  if (bindMilliseconds() > 3000) return 7;
  const std::lock_guard<std::mutex> guard(linesMutex);
  std::printf("diagnostic lines: %s", lines.c_str());
  if (lines != "Ostrelo proxy loading failure: " + reason + "\n") return 8;
  return 0;
}

// The first proxy, unbound inside its getFrames which then throws, is kept
// for its exception; the second is bound while that exception is handled.
// The main thread's next call unloads the first while the constructor
// unbinds the second.
int unbindWhileAnUnloadRuns(const char* plugin, const char* proxy, const char* second) {
  setenv("VELKOR_PLUGIN_UNBIND", "1", 1);  // NOLINT(concurrency-mt-unsafe): no other thread yet
  if (!Velkor_Initialize(true, proxy)) return 3;
  // The proxy's controls, without keeping a reference of this host's.
  void* proxyHandle = dlopen(proxy, RTLD_NOW | RTLD_NOLOAD);
  auto control = reinterpret_cast<TestProxyControlFn>(dlsym(proxyHandle, "test_proxy_control"));
  if (proxyHandle != nullptr) dlclose(proxyHandle);
  if (control == nullptr) return 4;
  control()->throwFromGetFrames = true;
  control()->onCall = [](const char* entryPoint) {
    if (std::string(entryPoint) == "getFrames") Velkor_UnInitialize();
  };
  try {
    FrameList frames;
    Velkor_getFrames(frames);
    return 5;
  } catch (const std::runtime_error&) {
    if (!Velkor_Initialize(true, second)) return 6;
  }
  {
    PluginLoad load(plugin);
    Velkor_clearFrames();  // unloads the first proxy: its unload waits for the loader
  }
  std::printf("first proxy loaded: %d; second: %d; status loaded %d ready %d\n", loaded(proxy) ? 1 : 0,
              loaded(second) ? 1 : 0, status().proxy_loaded ? 1 : 0, status().proxy_ready ? 1 : 0);
  if (loaded(proxy) || loaded(second) || status().proxy_loaded || status().proxy_ready) return 7;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "bind" && argc == 4) return bindWhileTheConstructorBinds(argv[2], argv[3]);
  if (mode == "unbind" && argc == 5) return unbindWhileAnUnloadRuns(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: velkor_binding_race_host bind <plugin> <proxy>\n"
               "       velkor_binding_race_host unbind <plugin> <proxy> <second proxy>\n");
  return 2;
}
