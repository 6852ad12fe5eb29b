// SPDX-License-Identifier: MIT
// A host that calls velkor while the process exits, run many times as a
// child process by exit_test.cpp. Each mode returns 0 from main; whatever
// goes wrong afterwards shows as a crash, an abort, a sanitizer's exit code,
// or exit code 3 from a check below.
//
//   velkor_exit_host producers    4 producer threads store as fast as they
//                                 can (one of them also clears and takes),
//                                 and a client waits and takes, while main
//                                 returns
//   velkor_exit_host late-calls   a static object of the host, destroyed
//                                 after the library's statics, calls every
//                                 function from its destructor; a client
//                                 waiting at exit is let go by the shutdown
//                                 (not on Windows)
//   velkor_exit_host lock-held <proxy> <second proxy>
//                                 a thread sits for good inside a proxy
//                                 entry point, holding velkor's lock, and
//                                 threads that it holds up bind the second
//                                 proxy, wait, store and take, while main
//                                 returns: the shutdown must not wait for
//                                 them (on Windows the process ends them
//                                 before the library's shutdown runs)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "proxies/test_proxy_control.h"
#include "velkor.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

bool lateCallsWanted = false;

// A client that waits while main returns: what its wait returned, once it
// has returned.
enum class WaitEnd : int { kWaiting, kTrue, kFalse };
std::atomic<WaitEnd> waitAtExit{WaitEnd::kWaiting};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "velkor_exit_host: %s\n", what);
  std::fflush(stderr);
  std::_Exit(3);
}

void check(bool condition, const char* what) {
  if (!condition) fail(what);
}

void storeText(const std::string& text) { store(3, 0, text.data(), static_cast<int16_t>(text.size())); }

// Every exported function, after the recorder is gone: each returns normally,
// hands out nothing and changes nothing. (On Windows a DLL's statics are
// destroyed after the program's, so there the recorder is still alive and
// only the first half holds.)
void callEverything() {
  storeText("late frame");
  FrameList frames{"stale"};
  Velkor_getFrames(frames);
  FrameList taken{"stale"};
  const std::uint64_t dropped = Velkor_takeFrames(taken);
  Velkor_enableStorage(true);
  storeText("late frame after a switch-on");
  Velkor_clearFrames();
  const bool ready = Velkor_Initialize(true, "velkor-late-call-proxy-that-does-not-exist");
  Velkor_UnInitialize();
  VelkorStatus status{};
  velkor_get_status(&status);
  VelkorFrames* list = velkor_get_frames();
  check(list != nullptr, "velkor_get_frames failed");
  const std::size_t listed = list->count;
  velkor_free_frames(list);
  std::uint64_t takenDropped = 1;
  list = velkor_take_frames(&takenDropped);
  check(list != nullptr, "velkor_take_frames failed");
  const std::size_t takenCount = list->count;
  velkor_free_frames(list);
  check(velkor_enable_storage(true) == 0, "velkor_enable_storage failed");
  check(velkor_clear_frames() == 0, "velkor_clear_frames failed");
  check(std::strcmp(velkor_version(), VELKOR_VERSION_STRING) == 0, "velkor_version differs");
  const auto waitStart = std::chrono::steady_clock::now();
  const bool waited = velkor_wait_frames(0, 20000);
  const bool waitedLong = std::chrono::steady_clock::now() - waitStart > std::chrono::seconds(10);
  check(!waitedLong, "velkor_wait_frames waited");
#if !defined(_WIN32)
  check(!waited, "velkor_wait_frames returned true after shutdown");
  // The shutdown let the waiting client go, with false.
  const auto letGoBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waitAtExit.load() == WaitEnd::kWaiting && std::chrono::steady_clock::now() < letGoBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  check(waitAtExit.load() == WaitEnd::kFalse, "a client waiting at exit was not let go with false");
  check(frames.empty(), "Velkor_getFrames handed out frames after shutdown");
  check(taken.empty() && dropped == 0, "Velkor_takeFrames handed out frames after shutdown");
  check(!ready, "Velkor_Initialize reported a proxy after shutdown");
  check(status.stored == 0 && !status.recording && !status.proxy_loaded, "status after shutdown");
  check(listed == 0 && takenCount == 0 && takenDropped == 0, "the C face handed out frames after shutdown");
  FrameList after;
  Velkor_getFrames(after);
  check(after.empty(), "a frame was stored after shutdown");
#else
  (void)waited;
  (void)dropped;
  (void)ready;
  (void)listed;
  (void)takenCount;
#endif
}

// Constructed before main, so destroyed after every static that main's
// calls created, the library's recorder among them.
struct LateCaller {
  ~LateCaller() {
    if (lateCallsWanted) callEverything();
  }
} lateCaller;

std::atomic<long> framesOffered{0};

[[noreturn]] void produce(int producer) {
  for (long i = 0;; ++i) {
    storeText("P" + std::to_string(producer) + "|seq|" + std::to_string(i) + std::string(24, 'x'));
    framesOffered.fetch_add(1, std::memory_order_relaxed);
    if (producer == 0 && i % 512 == 0) Velkor_clearFrames();
    if (producer == 1 && i % 700 == 0) {
      FrameList taken;
      Velkor_takeFrames(taken);
    }
  }
}

// Waits for a batch and takes it; after the shutdown every wait returns
// false at once, and the loop runs on until the process is gone.
[[noreturn]] void waitAndTake() {
  FrameList taken;
  for (;;) {
    if (!velkor_wait_frames(100, 1000)) std::this_thread::yield();
    Velkor_takeFrames(taken);
  }
}

int producersAtExit() {
  Velkor_enableStorage(true);
  for (int producer = 0; producer < 4; ++producer) std::thread(produce, producer).detach();
  std::thread(waitAndTake).detach();
  // Return while they are in full flow.
  while (framesOffered.load(std::memory_order_relaxed) < 20000) std::this_thread::yield();
  return 0;
}

int lateCalls() {
  lateCallsWanted = true;
  Velkor_enableStorage(true);
  for (int i = 0; i < 100; ++i) storeText("frame held at exit " + std::to_string(i) + std::string(32, 'y'));
#if !defined(_WIN32)
  // Waits for more than will ever come, until the shutdown lets it go. (On
  // Windows the thread is gone before the library's statics are.)
  std::thread([] {
    waitAtExit.store(velkor_wait_frames(1000, 60000) ? WaitEnd::kTrue : WaitEnd::kFalse);
  }).detach();
#endif
  return 0;
}

// The controls of the test proxy that velkor has loaded from `path`.
TestProxyControl* proxyControl(const char* path) {
#if defined(_WIN32)
  HMODULE proxy = GetModuleHandleA(path);
  check(proxy != nullptr, "the test proxy is not loaded");
  auto control = reinterpret_cast<TestProxyControlFn>(
      reinterpret_cast<void*>(GetProcAddress(proxy, "test_proxy_control")));
#else
  void* proxy = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  check(proxy != nullptr, "the test proxy is not loaded");
  auto control = reinterpret_cast<TestProxyControlFn>(dlsym(proxy, "test_proxy_control"));
  dlclose(proxy);
#endif
  check(control != nullptr, "the test proxy has no controls");
  return control();
}

[[noreturn]] void blockForGood() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

int lockHeldAtExit(const char* proxyPath, const char* secondProxyPath) {
  check(Velkor_Initialize(true, proxyPath), "the test proxy did not bind");
  static std::atomic<bool> inside{false};
  proxyControl(proxyPath)->onCall = [](const char*) {
    inside.store(true);
    blockForGood();
  };
  std::thread([] { Velkor_enableStorage(true); }).detach();
  while (!inside.load()) std::this_thread::yield();
  // Calls that the entry point holds up, each on a thread of its own.
  static std::atomic<int> started{0};
  static std::string secondProxy;
  secondProxy = secondProxyPath;
  std::thread([] {
    started.fetch_add(1);
    Velkor_Initialize(true, secondProxy.c_str());
  }).detach();
  std::thread([] {
    started.fetch_add(1);
    velkor_wait_frames(1, 60000);
  }).detach();
  std::thread([] {
    started.fetch_add(1);
    storeText("a frame at exit");
  }).detach();
  std::thread([] {
    started.fetch_add(1);
    FrameList taken;
    Velkor_takeFrames(taken);
  }).detach();
  while (started.load() < 4) std::this_thread::yield();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "lock-held") == 0) return lockHeldAtExit(argv[2], argv[3]);
  if (argc == 2 && std::strcmp(argv[1], "producers") == 0) return producersAtExit();
  if (argc == 2 && std::strcmp(argv[1], "late-calls") == 0) return lateCalls();
  std::fprintf(stderr, "usage: velkor_exit_host producers|late-calls|lock-held <proxy> <second proxy>\n");
  return 2;
}
