// SPDX-License-Identifier: MIT
// A thread cancelled inside a C-face call unwinds out of it: the C face's
// catch clauses let glibc's forced unwind pass (swallowing it ends the
// process with "FATAL: exception not rethrown"). The call is cancelled in
// the write of the loading-failure line, blocked on a full pipe, and in a
// wait for frames; each scenario runs in a child process, whose end the
// test checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "support/test_proxies.h"
#include "velkor.h"

namespace {

std::atomic<long> blockedThread{0};

void* bindMissingLibrary(void*) {
  blockedThread.store(syscall(SYS_gettid));
  const std::string path = std::string(velkor_test::kTestProxy) + ".missing";
  velkor_initialize(true, path.c_str());
  return nullptr;  // not reached: the thread is cancelled in the call
}

// Fills the pipe to its last byte, so that the next write to it blocks.
bool fill(int writeEnd) {
  if (fcntl(writeEnd, F_SETFL, O_NONBLOCK) != 0) return false;
  static const char chunk[4096] = {};
  for (std::size_t size = sizeof chunk; size > 0; size /= 2) {
    while (write(writeEnd, chunk, size) > 0) {
    }
  }
  return fcntl(writeEnd, F_SETFL, 0) == 0;
}

// Whether the thread is blocked in write() now, as /proc tells; true when
// /proc does not tell (the cancellation then comes a moment later).
bool inWrite(long thread) {
  std::ifstream syscallFile("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  if (!(syscallFile >> number)) return true;
  return number == SYS_write;
}

// The child's side: 0 when the thread was cancelled and the library is
// still usable; any other exit, or a signal, is a failure.
int cancelInsideTheDiagnosticWrite() {
  // A swallowed cancellation makes glibc write "FATAL: exception not
  // rethrown" to the full pipe and then abort: the write blocks, and the
  // alarm ends the child.
  alarm(20);
  const int savedStderr = dup(STDERR_FILENO);
  int pipeEnds[2];
  if (savedStderr < 0 || pipe(pipeEnds) != 0 || !fill(pipeEnds[1]) || dup2(pipeEnds[1], STDERR_FILENO) < 0) {
    return 10;
  }
  pthread_t thread;
  if (pthread_create(&thread, nullptr, bindMissingLibrary, nullptr) != 0) return 11;
  while (blockedThread.load() == 0 || !inWrite(blockedThread.load())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pthread_cancel(thread);
  void* result = nullptr;
  pthread_join(thread, &result);
  dup2(savedStderr, STDERR_FILENO);
  if (result != PTHREAD_CANCELED) return 12;

  // The lock was released as the call unwound: this thread can bind.
  VelkorStatus status;
  velkor_get_status(&status);
  if (!status.forwarding || status.proxy_loaded) return 13;
  if (!velkor_initialize(true, velkor_test::kTestProxy)) return 14;
  return 0;
}

void* waitForFrames(void*) {
  velkor_wait_frames(5, 60000);
  return nullptr;  // not reached: the thread is cancelled in the call
}

// The child's side: 0 when the waiting thread was cancelled and left
// neither the lock held nor itself among the waiters.
int cancelWhileWaiting() {
  alarm(20);
  velkor_enable_storage(true);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, waitForFrames, nullptr) != 0) return 11;
  // Cancelled before it sleeps, it is cancelled as it begins to.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pthread_cancel(thread);
  void* result = nullptr;
  pthread_join(thread, &result);
  if (result != PTHREAD_CANCELED) return 12;

  // Storing reaches the waiters' minimum: a waiter left behind on the
  // ended thread's stack would be woken now.
  for (int i = 0; i < 5; ++i) store(3, 0, "frame", 5);
  if (!velkor_wait_frames(5, 0)) return 13;
  return 0;
}

void expectCleanEnd(int (*scenario)()) {
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(scenario());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "the child ended by signal " << WTERMSIG(status)
                                    << " (SIGALRM or SIGABRT: the cancellation was swallowed)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's check that failed (see the scenario)";
}

TEST(Cancellation, InsideTheLoadingFailureWriteUnwindsTheCall) {
  expectCleanEnd(cancelInsideTheDiagnosticWrite);
}

TEST(Cancellation, WhileWaitingForFramesUnwindsTheCall) { expectCleanEnd(cancelWhileWaiting); }

}  // namespace
