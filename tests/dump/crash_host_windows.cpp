// SPDX-License-Identifier: MIT
// A Windows host that stores frames from several threads, installs the
// crash dump and crashes, for crash_dump_windows_test.cpp.
//
// Usage: velkor_crash_host SCENARIO DUMP_PATH EXPECTED_PATH PRODUCERS FRAMES [MARKER_PATH]
//   null-write   the main thread writes through a null pointer
//   two-threads  two threads write through a null pointer at the same moment
//   host-filter  the null write, with an unhandled exception filter of the
//                host's own set before
//   host-filter-two-threads  both
// The host's filter, which velkor's hands the exception on to, writes
// "host filter ran on N thread(s)" to MARKER_PATH: it waits for as many
// crashing threads as the scenario has (up to 30 s), so N says how many
// Wine delivered to the filters at once.
//   removed      the crash dump is installed and removed again, then the
//                null write
// Before crashing it writes the store as it stands with velkor_dump_handle()
// to EXPECTED_PATH ("%p" is the process id there too), so that the test can
// compare. Exit code 3: a setup step failed.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "velkor.h"
#include "velkor_dump.h"

namespace {

const char* markerPath = nullptr;
LONG crashingThreads = 1;
volatile LONG filterCalls = 0;
HANDLE allArrived = nullptr;

[[noreturn]] void setupFailed(const char* step) {
  std::fprintf(stderr, "crash host: %s failed (error %lu)\n", step, GetLastError());
  std::exit(3);  // NOLINT(concurrency-mt-unsafe): the host has no other thread then
}

void writeNull() {
  volatile int* volatile target = nullptr;
  // cppcheck-suppress nullPointer ; the crash this host is for
  *target = 1;
}

LONG WINAPI hostFilter(EXCEPTION_POINTERS*) {
  const LONG calls = InterlockedIncrement(&filterCalls);
  if (calls == crashingThreads) SetEvent(allArrived);
  // The first writes the marker once the others came (or did not); the
  // others wait for it to end the process.
  if (calls != 1) Sleep(INFINITE);
  WaitForSingleObject(allArrived, 30000);
  char text[64];
  const int length = std::snprintf(text, sizeof text, "host filter ran on %ld thread(s)\n", filterCalls);
  const HANDLE marker =
      CreateFileA(markerPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  if (marker != INVALID_HANDLE_VALUE) {
    WriteFile(marker, text, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(marker);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

std::string withProcess(const std::string& pattern) {
  std::string path;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'p') {
      path += std::to_string(GetCurrentProcessId());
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
  // No dialog for the crash: the process ends with the exception's code.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

  const bool twoThreads = scenario == "two-threads" || scenario == "host-filter-two-threads";
  if (scenario.rfind("host-filter", 0) == 0) {
    if (argc < 7) setupFailed("reading the marker path");
    markerPath = argv[6];
    crashingThreads = twoThreads ? 2 : 1;
    allArrived = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (allArrived == nullptr) setupFailed("creating the event");
    SetUnhandledExceptionFilter(hostFilter);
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

  const HANDLE expected = CreateFileA(expectedPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (expected == INVALID_HANDLE_VALUE || velkor_dump_handle(expected) != producers * frames)
    setupFailed("writing the expected dump");
  CloseHandle(expected);

  if (twoThreads) {
    std::atomic<int> ready{0};
    auto crash = [&ready] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      writeNull();
    };
    std::thread first(crash);
    std::thread second(crash);
    first.join();
    second.join();
    setupFailed("crashing on two threads");
  }
  writeNull();
  setupFailed("crashing");
}
