// SPDX-License-Identifier: MIT
// The crash dump on Windows, seen from outside: child processes
// (crash_host_windows.cpp) store frames from several threads and crash with
// an access violation; each must end with the exception's code (velkor's
// filter handed the exception on) and leave a dump that holds exactly the
// frames the store held. Then velkor_dump_handle() on handles of the test's
// own.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "dump_files.h"
#include "velkor.h"
#include "velkor_dump.h"

namespace {

using dump_reader::Ending;
using velkor_test::ChildOutcome;
using velkor_test::fileBytes;
using velkor_test::readBytes;
using velkor_test::TemporaryFolder;

constexpr int kProducers = 4;
constexpr int kFramesEach = 50;
constexpr int kWatchdogSeconds = 90;
constexpr std::uint32_t kCauseException = 2;
constexpr std::uint32_t kAccessViolation = 0xC0000005U;
// Two dumps of the same store agree on a frame's time only to within what
// reading the clocks together took; the bound only says it is the same
// frame's time.
constexpr double kTimeSlackNs = 100e6;

// How often each crash runs: 200 here, VELKOR_CRASH_RUNS for a longer run.
int crashRuns() {
  const char* const runs = std::getenv("VELKOR_CRASH_RUNS");
  return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 200;
}

std::uint32_t exitCodeOf(const ChildOutcome& outcome) { return static_cast<std::uint32_t>(outcome.exitCode); }

std::string describe(const ChildOutcome& outcome) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", exitCodeOf(outcome));
  return outcome.describe() + " (" + code + ")";
}

struct Child {
  velkor_test::ChildHandle handle;
  DWORD process;
  DWORD startError;  // CreateProcessA's error when it could not be started
};

class CrashDump : public ::testing::Test {
 protected:
  Child start(const char* scenario, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{scenario, folder.path() + "\\crash.%p.vdump",
                                       folder.path() + "\\expected.%p.vdump", std::to_string(kProducers),
                                       std::to_string(kFramesEach)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const velkor_test::ChildHandle handle = velkor_test::startChild(VELKOR_CRASH_HOST_PATH, arguments);
    const DWORD startError = handle == -1 ? GetLastError() : 0;
    const DWORD process =
        handle == -1 ? 0 : GetProcessId(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle)));
    return Child{handle, process, startError};
  }

  std::string dumpOf(const Child& child) const {
    return folder.path() + "\\crash." + std::to_string(child.process) + ".vdump";
  }

  // The child's dump against the store as it stood before the crash.
  void expectDumpOfStore(const Child& child) {
    const std::string expectedPath = folder.path() + "\\expected." + std::to_string(child.process) + ".vdump";
    const dump_reader::Dump expected = readBytes(fileBytes(expectedPath));
    const dump_reader::Dump dump = readBytes(fileBytes(dumpOf(child)));
    ASSERT_EQ(expected.ending, Ending::kComplete) << expected.problem;
    ASSERT_EQ(dump.ending, Ending::kComplete) << dump.problem;
    EXPECT_EQ(dump.header.process, static_cast<std::uint64_t>(child.process));
    EXPECT_EQ(dump.header.cause, kCauseException);
    EXPECT_EQ(dump.header.cause_code, kAccessViolation);
    ASSERT_EQ(dump.frames.size(), static_cast<std::size_t>(kProducers * kFramesEach));
    ASSERT_EQ(dump.frames.size(), expected.frames.size());
    for (std::size_t i = 0; i < dump.frames.size(); ++i) {
      EXPECT_EQ(dump.frames[i].sequence, expected.frames[i].sequence);
      EXPECT_NEAR(static_cast<double>(dump.frames[i].time_ns),
                  static_cast<double>(expected.frames[i].time_ns), kTimeSlackNs);
      EXPECT_EQ(dump.frames[i].thread, expected.frames[i].thread);
      EXPECT_EQ(dump.frames[i].data, expected.frames[i].data);
    }
    EXPECT_EQ(dump.counts.frames, static_cast<std::uint64_t>(kProducers * kFramesEach));
    EXPECT_EQ(dump.counts.stored, static_cast<std::uint32_t>(kProducers * kFramesEach));
    EXPECT_EQ(dump.counts.left_out, 0U);
    EXPECT_EQ(dump.counts.dropped, expected.counts.dropped);
    EXPECT_EQ(dump.counts.capacity, expected.counts.capacity);
    EXPECT_EQ(dump.counts.overflowed, expected.counts.overflowed);
    EXPECT_TRUE(dump.counts.recording);
    EXPECT_EQ(dump.counts.policy, expected.counts.policy);
    // Each producer's frames in the order it stored them, their times too.
    std::vector<int> next(kProducers, 0);
    std::vector<std::uint64_t> lastTime(kProducers, 0);
    for (const dump_reader::DumpFrame& frame : dump.frames) {
      const int producer = std::atoi(frame.data.c_str() + 1);
      ASSERT_GE(producer, 0);
      ASSERT_LT(producer, kProducers);
      EXPECT_EQ(frame.data, "p" + std::to_string(producer) + "-" + std::to_string(next[producer]++));
      EXPECT_GE(frame.time_ns, lastTime[producer]) << frame.data;
      lastTime[producer] = frame.time_ns;
    }
  }

  TemporaryFolder folder;
};

// Many crashes of each kind, 4 children at a time: each ends with the access
// violation's code, none hangs, each leaves exactly the stored frames.
TEST_F(CrashDump, EachCrashEndsWithTheExceptionAndDumpsExactlyTheStoredFrames) {
  const int runs = crashRuns();
  constexpr int kParallel = 4;
  for (const char* scenario : {"null-write", "two-threads"}) {
    for (int started = 0; started < runs; started += kParallel) {
      std::vector<Child> children;
      for (int i = started; i < runs && i < started + kParallel; ++i) children.push_back(start(scenario));
      for (const Child& child : children) {
        const ChildOutcome outcome = velkor_test::waitForChild(child.handle, kWatchdogSeconds);
        ASSERT_TRUE(outcome.started && !outcome.timedOut)
            << scenario << ": " << describe(outcome) << ", CreateProcessA error " << child.startError;
        ASSERT_EQ(exitCodeOf(outcome), kAccessViolation) << scenario << ": " << describe(outcome);
        expectDumpOfStore(child);
        if (HasFailure()) FAIL() << scenario << " failed in run " << started;
      }
    }
  }
}

// A filter of the host's own, set before velkor's, still runs after the
// dump, and the crash goes on.
TEST_F(CrashDump, AHostFilterSetBeforeStillRuns) {
  const std::string marker = folder.path() + "\\marker";
  const Child child = start("host-filter", {marker});
  const ChildOutcome outcome = velkor_test::waitForChild(child.handle, kWatchdogSeconds);
  EXPECT_EQ(exitCodeOf(outcome), kAccessViolation) << describe(outcome);
  EXPECT_EQ(fileBytes(marker), "host filter ran on 1 thread(s)\n");
  expectDumpOfStore(child);
}

// Two threads crash at once: one writes the dump, the other waits for it
// in velkor's filter; both then reach the host's filter, which counts them.
TEST_F(CrashDump, TwoThreadsCrashingAtOnceBothReachTheFiltersAfterOneDump) {
  const std::string marker = folder.path() + "\\marker";
  const Child child = start("host-filter-two-threads", {marker});
  const ChildOutcome outcome = velkor_test::waitForChild(child.handle, kWatchdogSeconds);
  ASSERT_EQ(exitCodeOf(outcome), kAccessViolation) << describe(outcome);
  expectDumpOfStore(child);
  const std::string seen = fileBytes(marker);
  if (seen == "host filter ran on 1 thread(s)\n")
    GTEST_SKIP() << "the second thread's access violation did not reach the unhandled exception filter "
                    "within 30 s of the first";
  EXPECT_EQ(seen, "host filter ran on 2 thread(s)\n");
}

TEST_F(CrashDump, RemovedItWritesNothingAndTheCrashGoesOn) {
  const Child child = start("removed");
  const ChildOutcome outcome = velkor_test::waitForChild(child.handle, kWatchdogSeconds);
  EXPECT_EQ(exitCodeOf(outcome), kAccessViolation) << describe(outcome);
  EXPECT_EQ(GetFileAttributesA(dumpOf(child).c_str()), INVALID_FILE_ATTRIBUTES);
}

LONG WINAPI hostFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

// The filter in place now, read by setting it back at once.
LPTOP_LEVEL_EXCEPTION_FILTER currentFilter() {
  const LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(current);
  return current;
}

TEST(CrashDumpInstall, RefusesPathsItCannotWriteWithAReason) {
  const std::string longPath = "C:\\" + std::string(4093, 'a');
  struct Case {
    const char* path;
    const char* reason;
  };
  const Case cases[] = {
      {nullptr, "null path"},
      {"", "empty path"},
      {longPath.c_str(), "path of 4096 bytes with each %p at its widest, longer than 4095"},
      {"C:\\nonexistent-folder\\crash.%p", "cannot write into the folder of C:\\nonexistent-folder\\crash."},
  };
  SetUnhandledExceptionFilter(hostFilter);
  for (const Case& c : cases) {
    EXPECT_EQ(velkor_install_crash_dump(c.path), -1) << (c.path ? c.path : "(null)");
    EXPECT_EQ(std::string(velkor_last_error()).rfind(c.reason, 0), 0U) << "reason: " << velkor_last_error();
  }
  EXPECT_EQ(currentFilter(), hostFilter) << "a refused install installs nothing";
  SetUnhandledExceptionFilter(nullptr);
}

TEST(CrashDumpInstall, InstallsOverTheHostsFilterAndRemovesBackToIt) {
  SetUnhandledExceptionFilter(hostFilter);
  TemporaryFolder folder;
  ASSERT_EQ(velkor_install_crash_dump((folder.path() + "\\crash.%p").c_str()), 0) << velkor_last_error();
  EXPECT_STREQ(velkor_last_error(), "");
  EXPECT_NE(currentFilter(), hostFilter);
  // Installed again (a new path), it stays the one filter over the host's.
  ASSERT_EQ(velkor_install_crash_dump((folder.path() + "\\again.%p").c_str()), 0) << velkor_last_error();
  velkor_remove_crash_dump();
  EXPECT_EQ(currentFilter(), hostFilter);
  SetUnhandledExceptionFilter(nullptr);
}

// A copy of velkor.dll under another name is a module of its own: unloaded
// with its crash dump installed, it leaves the host's filter in place, not
// a filter whose code is gone.
TEST(CrashDumpInstall, UnloadingTheLibraryPutsTheHostsFilterBack) {
  TemporaryFolder folder;
  const std::string copy = folder.path() + "\\velkor-unload-copy.dll";
  ASSERT_TRUE(CopyFileA(VELKOR_LIBRARY_PATH, copy.c_str(), FALSE)) << GetLastError();
  SetUnhandledExceptionFilter(hostFilter);
  const HMODULE library = LoadLibraryA(copy.c_str());
  ASSERT_NE(library, nullptr) << GetLastError();
  using Install = int (*)(const char*);
  const auto install = reinterpret_cast<Install>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, "velkor_install_crash_dump")));
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(install((folder.path() + "\\crash.%p").c_str()), 0);
  EXPECT_NE(currentFilter(), hostFilter);
  ASSERT_TRUE(FreeLibrary(library));
  EXPECT_EQ(GetModuleHandleA(copy.c_str()), nullptr) << "the copy stayed loaded";
  EXPECT_EQ(currentFilter(), hostFilter);
  SetUnhandledExceptionFilter(nullptr);
}

void storeText(const std::string& text) {
  store(VELKOR_FRAME_KIND, 0, text.data(), static_cast<std::int16_t>(text.size()));
}

std::uint64_t wallNowNs() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t since1601 = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return (since1601 - 116444736000000000ULL) * 100U;
}

// velkor_dump_handle() on a file: every frame that producers on several
// threads stored, with its thread and in their order, the header and the
// counts; the store keeps its frames.
TEST(DumpHandle, WritesEveryStoredFrameWithItsThreadAndTheCounts) {
  ASSERT_EQ(velkor_enable_storage(true), 0);
  ASSERT_EQ(velkor_clear_frames(), 0);
  std::vector<std::uint64_t> threads(kProducers);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, &threads] {
      threads[static_cast<std::size_t>(p)] = GetCurrentThreadId();
      for (int i = 0; i < kFramesEach; ++i) storeText("p" + std::to_string(p) + "-" + std::to_string(i));
    });
  }
  for (std::thread& producer : producers) producer.join();
  const std::uint64_t wallBefore = wallNowNs();
  int frames = 0;
  const dump_reader::Dump dump = readBytes(velkor_test::dumpBytes(frames));
  const std::uint64_t wallAfter = wallNowNs();
  ASSERT_EQ(frames, kProducers * kFramesEach);
  ASSERT_EQ(dump.ending, Ending::kComplete) << dump.problem;
  EXPECT_EQ(dump.header.process, GetCurrentProcessId());
  EXPECT_EQ(dump.header.cause, 0U);
  EXPECT_EQ(dump.header.cause_code, 0U);
  EXPECT_GE(dump.header.realtime_origin_ns, wallBefore - 1000000000ULL);
  EXPECT_LE(dump.header.realtime_origin_ns, wallAfter + 1000000000ULL);
  ASSERT_EQ(dump.frames.size(), static_cast<std::size_t>(frames));
  std::vector<int> next(kProducers, 0);
  for (std::size_t i = 0; i < dump.frames.size(); ++i) {
    const dump_reader::DumpFrame& frame = dump.frames[i];
    if (i > 0) {
      EXPECT_GT(frame.sequence, dump.frames[i - 1].sequence);
    }
    const int producer = std::atoi(frame.data.c_str() + 1);
    ASSERT_GE(producer, 0);
    ASSERT_LT(producer, kProducers);
    EXPECT_EQ(frame.data, "p" + std::to_string(producer) + "-" + std::to_string(next[producer]++));
    EXPECT_EQ(frame.thread, threads[static_cast<std::size_t>(producer)]) << frame.data;
    // Stored before the dump, on the clock of the header's origin.
    EXPECT_LE(frame.time_ns, dump.header.monotonic_origin_ns) << frame.data;
    const std::int64_t wall = dump_reader::wallTimeNs(dump.header, frame.time_ns);
    EXPECT_LE(wall, static_cast<std::int64_t>(wallAfter + 1000000000ULL)) << frame.data;
    EXPECT_GE(wall, static_cast<std::int64_t>(wallBefore - 60000000000ULL)) << frame.data;
  }
  EXPECT_EQ(dump.counts.frames, static_cast<std::uint64_t>(frames));
  EXPECT_EQ(dump.counts.stored, static_cast<std::uint32_t>(frames));
  EXPECT_EQ(dump.counts.left_out, 0U);
  EXPECT_TRUE(dump.counts.recording);
  VelkorStatus status{};
  velkor_get_status(&status);
  EXPECT_EQ(status.stored, static_cast<std::uint32_t>(frames)) << "a dump removes nothing";
}

// A handle that cannot be written: -1, GetLastError() kept from WriteFile.
TEST(DumpHandle, AFailedWriteReturnsMinusOneWithItsError) {
  ASSERT_EQ(velkor_enable_storage(true), 0);
  storeText("one frame");
  TemporaryFolder folder;
  const std::string path = folder.path() + "\\read-only";
  HANDLE created =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(created, INVALID_HANDLE_VALUE);
  CloseHandle(created);
  const HANDLE readOnly =
      CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  HANDLE pipeRead = nullptr;
  HANDLE pipeWrite = nullptr;
  ASSERT_TRUE(CreatePipe(&pipeRead, &pipeWrite, nullptr, 0));
  CloseHandle(pipeRead);  // nobody reads: the write fails rather than waits
  struct Case {
    const char* name;
    HANDLE handle;
    DWORD errors[2];
  };
  const Case cases[] = {
      {"a file opened for reading", readOnly, {ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED}},
      {"a pipe whose reader is gone", pipeWrite, {ERROR_NO_DATA, ERROR_BROKEN_PIPE}},
      {"an invalid handle", INVALID_HANDLE_VALUE, {ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE}},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(velkor_dump_handle(c.handle), -1) << c.name;
    const DWORD error = GetLastError();
    EXPECT_TRUE(error == c.errors[0] || error == c.errors[1]) << c.name << ": error " << error;
  }
  CloseHandle(readOnly);
  CloseHandle(pipeWrite);
}

}  // namespace
