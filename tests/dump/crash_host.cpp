// SPDX-License-Identifier: MIT
// A host that stores frames from several threads, installs the crash dump
// and crashes, for crash_dump_test.cpp.
//
// Usage: velkor_crash_host SCENARIO DUMP_PATH EXPECTED_PATH PRODUCERS FRAMES [MARKER_PATH]
//   segv         a write through a null pointer
//   abort        abort()
//   two-threads  two threads write through a null pointer at the same moment
//   overflow     the main thread (which installed) overflows its stack
//   host-handler a SIGSEGV handler of the host's own, installed before, writes
//                "host handler ran" to MARKER_PATH, then the null write
//   removed      the crash dump is installed and removed again, then the null write
//   in-proxy     a write through a null pointer inside the test proxy's
//                getFrames, which a forwarded Velkor_getFrames reaches
//   taking       a client takes and two more producers store ("q<k>-<i>")
//                while the main thread writes through a null pointer
//   guard-control an allocation after the guard is armed (exit code 97 where
//                the guard is built in), then the null write
// Before crashing it writes the store as it stands with velkor_dump() to
// EXPECTED_PATH ("%p" is the process id there too), so that the test can
// compare. Exit code 3: a setup step failed.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crash_guard.h"
#include "proxies/test_proxy_control.h"
#include "velkor.h"
#include "velkor_dump.h"

namespace {

int markerFd = -1;

[[noreturn]] void setupFailed(const char* step) {
  std::fprintf(stderr, "crash host: %s failed\n", step);
  std::exit(3);  // NOLINT(concurrency-mt-unsafe): the host has no other thread then
}

void writeNull() {
  volatile int* volatile target = nullptr;
  // cppcheck-suppress nullPointer ; the crash this host is for
  *target = 1;
}

// Recursion that the compiler cannot turn into a loop, or see as endless.
volatile bool deeper = true;
int overflow(int depth) {
  if (!deeper) return depth;
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  return overflow(depth + 1) + frame[0];
}

void hostHandler(int) {
  static const char kText[] = "host handler ran\n";
  if (write(markerFd, kText, sizeof kText - 1) < 0) _exit(4);
  signal(SIGSEGV, SIG_DFL);  // the fault comes again as this returns, to the default action
}

std::string withProcess(const std::string& pattern) {
  std::string path;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'p') {
      path += std::to_string(getpid());
      ++i;
    } else {
      path += pattern[i];
    }
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) setupFailed("reading the arguments");
  const std::string scenario = argv[1];
  const char* const dumpPath = argv[2];
  const std::string expectedPath = withProcess(argv[3]);
  const int producers = std::atoi(argv[4]);
  const int frames = std::atoi(argv[5]);
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);

  if (scenario == "host-handler") {
    if (argc < 7) setupFailed("reading the marker path");
    markerFd = open(argv[6], O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (markerFd < 0) setupFailed("opening the marker");
    if (signal(SIGSEGV, hostHandler) == SIG_ERR) setupFailed("installing the host's handler");
  }
  if (velkor_install_crash_dump(dumpPath) != 0) setupFailed("velkor_install_crash_dump");
  if (velkor_enable_storage(true) != 0) setupFailed("velkor_enable_storage");
  if (scenario == "removed") velkor_remove_crash_dump();

  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(producers));
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([p, frames] {
      for (int i = 0; i < frames; ++i) {
        const std::string text = "p" + std::to_string(p) + "-" + std::to_string(i);
        store(VELKOR_FRAME_KIND, 0, text.data(), static_cast<std::int16_t>(text.size()));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const int expected = open(expectedPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (expected < 0 || velkor_dump(expected) != producers * frames) setupFailed("writing the expected dump");
  close(expected);

  if (scenario == "two-threads") {
    std::atomic<int> ready{0};
    auto crash = [&ready] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      velkor_test::armCrashGuard();
      writeNull();
    };
    std::thread first(crash);
    std::thread second(crash);
    first.join();
    second.join();
  }
  if (scenario == "in-proxy") {
    // The crash comes inside a proxy entry point, while the client call that
    // reached it holds the library's lock.
    if (!Velkor_Initialize(true, VELKOR_TEST_PROXY_PATH)) setupFailed("binding the test proxy");
    void* const proxy = dlopen(VELKOR_TEST_PROXY_PATH, RTLD_NOW | RTLD_NOLOAD);
    auto* const control =
        proxy == nullptr ? nullptr : reinterpret_cast<TestProxyControlFn>(dlsym(proxy, "test_proxy_control"));
    if (control == nullptr) setupFailed("finding the test proxy's controls");
    control()->onCall = [](const char* entryPoint) {
      if (std::string(entryPoint) != "getFrames") return;
      velkor_test::armCrashGuard();
      writeNull();
    };
    FrameList forwarded;
    Velkor_getFrames(forwarded);
    setupFailed("crashing inside the proxy");
  }
  if (scenario == "taking") {
    // A client takes and producers store while the crash comes; their
    // allocations are theirs, so the guard stays off.
    std::thread([] {
      for (;;) velkor_free_frames(velkor_take_frames(nullptr));
    }).detach();
    for (int p = 0; p < 2; ++p) {
      std::thread([p] {
        const std::string prefix = "q" + std::to_string(p) + "-";
        for (int i = 0;; ++i) {
          const std::string text = prefix + std::to_string(i);
          store(VELKOR_FRAME_KIND, 0, text.data(), static_cast<std::int16_t>(text.size()));
        }
      }).detach();
    }
    usleep(2000);
    writeNull();
  }
  velkor_test::armCrashGuard();
  if (scenario == "guard-control") {
    void* volatile memory = std::malloc(16);
    std::free(memory);
  }
  if (scenario == "abort") std::abort();
  if (scenario == "overflow") return overflow(0);
  writeNull();
  return 0;
}
