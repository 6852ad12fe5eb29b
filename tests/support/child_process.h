// SPDX-License-Identifier: MIT
// Running a test program as child processes, many at a time.
#ifndef VELKOR_TESTS_SUPPORT_CHILD_PROCESS_H_
#define VELKOR_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <string>
#include <vector>

namespace velkor_test {

// How one child ended: its exit code, or the signal that ended it (POSIX).
struct ChildOutcome {
  int exitCode = -1;
  int signal = 0;
  bool started = false;
  bool timedOut = false;  // still running at the time limit, and killed
  bool ok() const { return started && !timedOut && signal == 0 && exitCode == 0; }
  std::string describe() const;
};

// Platform side (child_process_posix.cpp, child_process_windows.cpp): starts
// one child and returns its handle (a process id, or a process handle), or
// -1 when it cannot be started; waits for it and tells how it ended.
using ChildHandle = long long;
ChildHandle startChild(const std::string& program, const std::vector<std::string>& arguments);
ChildOutcome waitForChild(ChildHandle child);
// The same, but kills a child still running after `seconds`: a watchdog for
// a child that may hang.
ChildOutcome waitForChild(ChildHandle child, int seconds);

// Runs `program` with `arguments` `runs` times, up to `parallel` at once, and
// returns every outcome in the order the children were started.
std::vector<ChildOutcome> runMany(const std::string& program, const std::vector<std::string>& arguments,
                                  int runs, int parallel);

}  // namespace velkor_test

#endif  // VELKOR_TESTS_SUPPORT_CHILD_PROCESS_H_
