// SPDX-License-Identifier: MIT
// The crash dump, seen from outside: child processes (crash_host.cpp) store
// frames from several threads and crash; each must die of its signal (the
// handler handed it on) and leave a dump that holds exactly the frames the
// store held, with a header that matches its status. In the plain build
// every crash runs with the guard armed (crash_guard.cpp), so a handler that
// allocated or took a lock would end the child with exit code 97 instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "crash/dump_path.h"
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
constexpr int kWatchdogSeconds = 60;
// The store turns its clock's ticks into nanoseconds as each visit runs,
// along a line through that visit's clock readings, so two visits agree on
// a frame's time only to within what reading the clocks together took:
// nanoseconds on an idle machine, a millisecond and more under
// ThreadSanitizer on a busy one. The bound here only says it is the same
// frame's time.
constexpr double kTimeSlackNs = 100e6;

// How often each crash runs: 200 here, VELKOR_CRASH_RUNS for the soak run.
int crashRuns() {
  const char* const runs = std::getenv("VELKOR_CRASH_RUNS");
  return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 200;
}

// The sanitizers' own crash handlers would take the signals first.
void leaveCrashSignalsToTheHost() {
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* const current = std::getenv(name);
    const std::string options =
        std::string(current != nullptr ? current : "") +
        ":handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0";
    setenv(name, options.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): before any child or thread
  }
}

struct Crash {
  const char* scenario;
  int signal;
};

class CrashDump : public ::testing::Test {
 protected:
  void SetUp() override { leaveCrashSignalsToTheHost(); }

  velkor_test::ChildHandle start(const char* scenario, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{scenario, folder.path() + "/crash.%p.vdump",
                                       folder.path() + "/expected.%p.vdump", std::to_string(kProducers),
                                       std::to_string(kFramesEach)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return velkor_test::startChild(VELKOR_CRASH_HOST_PATH, arguments);
  }

  std::string dumpOf(velkor_test::ChildHandle child) const {
    return folder.path() + "/crash." + std::to_string(child) + ".vdump";
  }

  // The child's dump against the store as it stood before the crash.
  void expectDumpOfStore(velkor_test::ChildHandle child, int signal) {
    const std::string expectedPath = folder.path() + "/expected." + std::to_string(child) + ".vdump";
    const dump_reader::Dump expected = readBytes(fileBytes(expectedPath));
    const dump_reader::Dump dump = readBytes(fileBytes(dumpOf(child)));
    ASSERT_EQ(expected.ending, Ending::kComplete) << expected.problem;
    ASSERT_EQ(dump.ending, Ending::kComplete) << dump.problem;
    EXPECT_EQ(dump.header.process, static_cast<std::uint64_t>(child));
    EXPECT_EQ(dump.header.cause, 1U);
    EXPECT_EQ(dump.header.cause_code, static_cast<std::uint32_t>(signal));
    ASSERT_EQ(dump.frames.size(), static_cast<std::size_t>(kProducers * kFramesEach));
    ASSERT_EQ(dump.frames.size(), expected.frames.size());
    for (std::size_t i = 0; i < dump.frames.size(); ++i) {
      EXPECT_EQ(dump.frames[i].sequence, expected.frames[i].sequence);
      EXPECT_NEAR(static_cast<double>(dump.frames[i].time_ns),
                  static_cast<double>(expected.frames[i].time_ns), kTimeSlackNs);
      EXPECT_EQ(dump.frames[i].thread, expected.frames[i].thread);
      EXPECT_EQ(dump.frames[i].data, expected.frames[i].data);
    }
    EXPECT_EQ(dump.counts.stored, static_cast<std::uint32_t>(kProducers * kFramesEach));
    EXPECT_EQ(dump.counts.left_out, 0U);
    EXPECT_EQ(dump.counts.dropped, expected.counts.dropped);
    EXPECT_EQ(dump.counts.capacity, expected.counts.capacity);
    EXPECT_EQ(dump.counts.overflowed, expected.counts.overflowed);
    EXPECT_EQ(dump.counts.recording, expected.counts.recording);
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

// Many crashes of each kind, 8 children at a time: each dies of its signal,
// none hangs, each leaves exactly the stored frames.
TEST_F(CrashDump, EachCrashDiesOfItsSignalAndDumpsExactlyTheStoredFrames) {
  const Crash crashes[] = {
      {"segv", SIGSEGV}, {"abort", SIGABRT}, {"two-threads", SIGSEGV}, {"overflow", SIGSEGV}};
  const int runs = crashRuns();
  constexpr int kParallel = 8;
  for (const Crash& crash : crashes) {
    for (int started = 0; started < runs; started += kParallel) {
      std::vector<velkor_test::ChildHandle> children;
      for (int i = started; i < runs && i < started + kParallel; ++i)
        children.push_back(start(crash.scenario));
      for (const velkor_test::ChildHandle child : children) {
        const ChildOutcome outcome = velkor_test::waitForChild(child, kWatchdogSeconds);
        ASSERT_EQ(outcome.signal, crash.signal) << crash.scenario << ": " << outcome.describe();
        expectDumpOfStore(child, crash.signal);
        if (HasFailure()) FAIL() << crash.scenario << " failed in run " << started;
      }
    }
  }
}

// A crash while a client takes and producers store: the dump is whole, and
// each producer's frames in it come in the order it stored them.
TEST_F(CrashDump, WhileAClientTakesTheDumpIsWholeAndInOrder) {
  for (int run = 0; run < 50; ++run) {
    const velkor_test::ChildHandle child = start("taking");
    const ChildOutcome outcome = velkor_test::waitForChild(child, kWatchdogSeconds);
    ASSERT_EQ(outcome.signal, SIGSEGV) << outcome.describe();
    const dump_reader::Dump dump = readBytes(fileBytes(dumpOf(child)));
    ASSERT_EQ(dump.ending, Ending::kComplete) << dump.problem;
    EXPECT_EQ(dump.counts.stored, dump.counts.frames + dump.counts.left_out);
    std::map<std::string, int> last;
    for (std::size_t i = 0; i < dump.frames.size(); ++i) {
      const std::string& data = dump.frames[i].data;
      if (i > 0) {
        ASSERT_GT(dump.frames[i].sequence, dump.frames[i - 1].sequence);
      }
      const std::size_t dash = data.find('-');
      ASSERT_NE(dash, std::string::npos) << data;
      const std::string producer = data.substr(0, dash);
      const int index = std::stoi(data.substr(dash + 1));
      const auto seen = last.find(producer);
      if (seen != last.end()) {
        ASSERT_GT(index, seen->second) << data;
      }
      last[producer] = index;
    }
  }
}

// A crash inside a proxy entry point, while the client call that reached it
// holds the library's lock: the handler takes no lock, so the dump is whole
// and its counts add up.
TEST_F(CrashDump, InsideAProxyEntryPointTheDumpIsWhole) {
  const velkor_test::ChildHandle child = start("in-proxy");
  const ChildOutcome outcome = velkor_test::waitForChild(child, kWatchdogSeconds);
  ASSERT_EQ(outcome.signal, SIGSEGV) << outcome.describe();
  const dump_reader::Dump expected =
      readBytes(fileBytes(folder.path() + "/expected." + std::to_string(child) + ".vdump"));
  const dump_reader::Dump dump = readBytes(fileBytes(dumpOf(child)));
  ASSERT_EQ(dump.ending, Ending::kComplete) << dump.problem;
  // The forwarded read holds the stored frames in hand as it calls the
  // proxy: the dump counts them as left out rather than waiting for them.
  EXPECT_EQ(dump.counts.stored, expected.frames.size());
  EXPECT_EQ(dump.counts.frames + dump.counts.left_out, dump.counts.stored);
  ASSERT_LE(dump.frames.size(), expected.frames.size());
  for (std::size_t i = 0; i < dump.frames.size(); ++i)
    EXPECT_EQ(dump.frames[i].data, expected.frames[i].data);
}

TEST_F(CrashDump, AHostHandlerInstalledBeforeStillRuns) {
  const std::string marker = folder.path() + "/marker";
  const velkor_test::ChildHandle child = start("host-handler", {marker});
  const ChildOutcome outcome = velkor_test::waitForChild(child, kWatchdogSeconds);
  EXPECT_EQ(outcome.signal, SIGSEGV) << outcome.describe();
  EXPECT_EQ(fileBytes(marker), "host handler ran\n");
  expectDumpOfStore(child, SIGSEGV);
}

TEST_F(CrashDump, RemovedItWritesNothingAndTheCrashGoesOn) {
  const velkor_test::ChildHandle child = start("removed");
  const ChildOutcome outcome = velkor_test::waitForChild(child, kWatchdogSeconds);
  EXPECT_EQ(outcome.signal, SIGSEGV) << outcome.describe();
  EXPECT_NE(access(dumpOf(child).c_str(), F_OK), 0);
}

// The guard itself: an allocation once it is armed ends the child.
TEST_F(CrashDump, TheGuardCatchesAnAllocation) {
#if VELKOR_CRASH_GUARD
  const ChildOutcome outcome = velkor_test::waitForChild(start("guard-control"), kWatchdogSeconds);
  EXPECT_EQ(outcome.exitCode, 97) << outcome.describe();
#else
  GTEST_SKIP() << "the sanitizer's runtime owns malloc in this build";
#endif
}

// A dump path that is a FIFO nobody reads blocks open(): the alarm ends
// the handler's wait, and the crash goes on to its default action.
TEST_F(CrashDump, AnOpenThatBlocksIsEndedByTheAlarm) {
  const std::string fifo = folder.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> arguments{"segv", fifo, folder.path() + "/expected.%p.vdump", "1", "1"};
  const auto began = std::chrono::steady_clock::now();
  const ChildOutcome outcome =
      velkor_test::waitForChild(velkor_test::startChild(VELKOR_CRASH_HOST_PATH, arguments), kWatchdogSeconds);
  EXPECT_EQ(outcome.signal, SIGSEGV) << outcome.describe();
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(kWatchdogSeconds));
}

TEST(CrashDumpInstall, RefusesPathsItCannotWriteWithAReason) {
  const std::string longPath = "/tmp/" + std::string(4091, 'a');
  std::string longPattern = "/tmp/";
  for (int i = 0; i < 205; ++i) longPattern += "%p";
  struct Case {
    const char* path;
    const char* reason;
  };
  const Case cases[] = {
      {nullptr, "null path"},
      {"", "empty path"},
      {longPath.c_str(), "path of 4096 bytes with each %p at its widest, longer than 4095"},
      {longPattern.c_str(), "path of 4105 bytes with each %p at its widest, longer than 4095"},
      {"/nonexistent-folder/crash.%p", "cannot write into the folder of /nonexistent-folder/crash."},
  };
  struct sigaction before {};
  sigaction(SIGSEGV, nullptr, &before);
  for (const Case& c : cases) {
    EXPECT_EQ(velkor_install_crash_dump(c.path), -1) << (c.path ? c.path : "(null)");
    EXPECT_EQ(std::string(velkor_last_error()).rfind(c.reason, 0), 0U) << "reason: " << velkor_last_error();
  }
  struct sigaction current {};
  sigaction(SIGSEGV, nullptr, &current);
  EXPECT_EQ(current.sa_handler, before.sa_handler) << "a refused install installs nothing";
}

TEST(CrashDumpInstall, InstallsOverTheHostsHandlerAndRemovesBackToIt) {
  struct sigaction host {};
  host.sa_handler = [](int) {};
  sigemptyset(&host.sa_mask);
  ASSERT_EQ(sigaction(SIGBUS, &host, nullptr), 0);
  TemporaryFolder folder;
  ASSERT_EQ(velkor_install_crash_dump((folder.path() + "/crash.%p").c_str()), 0) << velkor_last_error();
  EXPECT_STREQ(velkor_last_error(), "");
  struct sigaction current {};
  sigaction(SIGBUS, nullptr, &current);
  EXPECT_NE(current.sa_handler, host.sa_handler);
  EXPECT_NE(current.sa_flags & SA_ONSTACK, 0);
  stack_t stack{};
  ASSERT_EQ(sigaltstack(nullptr, &stack), 0);
  EXPECT_EQ(stack.ss_flags & SS_DISABLE, 0) << "the installing thread gets an alternate stack";
  velkor_remove_crash_dump();
  sigaction(SIGBUS, nullptr, &current);
  EXPECT_EQ(current.sa_handler, host.sa_handler);
}

TEST(CrashDumpPath, ExpandsTheProcessIdAndPercentSigns) {
  struct Case {
    const char* pattern;
    const char* path;
  };
  const Case cases[] = {
      {"/tmp/crash.%p.vdump", "/tmp/crash.4711.vdump"},
      {"%p/%p", "4711/4711"},
      {"100%%-%p", "100%-4711"},
      {"%%p", "%p"},
      {"end%", "end%"},
      {"%x%", "%x%"},
  };
  for (const Case& c : cases) {
    char out[velkor::crash::kPathCapacity];
    velkor::crash::expandPath(c.pattern, 4711, out);
    EXPECT_STREQ(out, c.path) << c.pattern;
  }
  char out[velkor::crash::kPathCapacity];
  velkor::crash::expandPath("%p", 0, out);
  EXPECT_STREQ(out, "0");
  velkor::crash::expandPath("%p", 18446744073709551615ULL, out);
  EXPECT_STREQ(out, "18446744073709551615");
  EXPECT_EQ(velkor::crash::longestExpansion("a%pb%%c"), 1 + 20 + 1 + 1 + 1U);
}

}  // namespace
