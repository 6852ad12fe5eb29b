// SPDX-License-Identifier: MIT
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <iterator>
#include <thread>

#include "child_process.h"

// Starts a child with posix_spawn and turns its wait status into a ChildOutcome. The process id
// travels as the ChildHandle from startChild to either waitForChild, which reaps the child, so a
// handle serves one wait. The timed form polls, and hands over to the blocking one after a kill.
extern char** environ;

namespace velkor_test {

std::string ChildOutcome::describe() const {
  if (!started) return "could not be started";
  if (timedOut) return "still running at the time limit (a hang), killed";
  if (signal != 0) return "killed by signal " + std::to_string(signal);
  return "exit code " + std::to_string(exitCode);
}

ChildHandle startChild(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  std::transform(arguments.begin(), arguments.end(), std::back_inserter(argv),
                 [](const std::string& argument) { return const_cast<char*>(argument.c_str()); });
  // posix_spawn finds the end of the argument list by this null.
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

namespace {

ChildOutcome outcomeOf(int status) {
  ChildOutcome outcome;
  outcome.started = true;
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  return outcome;
}

}  // namespace

ChildOutcome waitForChild(ChildHandle child) {
  if (child < 0) return ChildOutcome{};
  int status = 0;
  // A signal handler can interrupt the wait with EINTR; the child is then still unreaped, so the
  // wait is repeated.
  while (waitpid(static_cast<pid_t>(child), &status, 0) < 0) {
    if (errno != EINTR) return ChildOutcome{};
  }
  return outcomeOf(status);
}

ChildOutcome waitForChild(ChildHandle child, int seconds) {
  if (child < 0) return ChildOutcome{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const auto pid = static_cast<pid_t>(child);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return outcomeOf(status);
    if (ended < 0 && errno != EINTR) return ChildOutcome{};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // No wait has reaped the child yet, so pid still names it; the blocking wait then collects it
  // and leaves no zombie.
  kill(pid, SIGKILL);
  ChildOutcome outcome = waitForChild(child);
  outcome.timedOut = true;
  return outcome;
}

}  // namespace velkor_test
