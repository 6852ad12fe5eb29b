// SPDX-License-Identifier: MIT
#include <windows.h>

#include <cstdint>

#include "child_process.h"

namespace velkor_test {

// Starts a child with CreateProcessA and waits on its process handle, which startChild returns as
// an integer and waitForChild closes, so a handle serves one wait. Both waits share the timed
// form, where a negative limit means no limit.
std::string ChildOutcome::describe() const {
  if (!started) return "could not be started";
  if (timedOut) return "still running at the time limit (a hang), killed";
  return "exit code " + std::to_string(exitCode);
}

ChildHandle startChild(const std::string& program, const std::vector<std::string>& arguments) {
  std::string commandLine = "\"" + program + "\"";
  for (const std::string& argument : arguments) commandLine += " \"" + argument + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return -1;
  }
  CloseHandle(process.hThread);
  return static_cast<ChildHandle>(reinterpret_cast<std::intptr_t>(process.hProcess));
}

ChildOutcome waitForChild(ChildHandle child) { return waitForChild(child, -1); }

ChildOutcome waitForChild(ChildHandle child, int seconds) {
  ChildOutcome outcome;
  // As a HANDLE, -1 is the pseudo handle of the current process, so a failed start must stop here.
  if (child == -1) return outcome;
  auto* const process = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(child));
  // WaitForSingleObject takes milliseconds: 5 seconds become 5000.
  const DWORD limit = seconds < 0 ? INFINITE : static_cast<DWORD>(seconds) * 1000;
  if (WaitForSingleObject(process, limit) == WAIT_TIMEOUT) {
    outcome.timedOut = true;
    TerminateProcess(process, 1);
    // TerminateProcess returns before the child is gone; its final exit code can be read after
    // this wait.
    WaitForSingleObject(process, INFINITE);
  }
  DWORD code = 0;
  outcome.started = GetExitCodeProcess(process, &code) != 0;
  outcome.exitCode = static_cast<int>(code);
  CloseHandle(process);
  return outcome;
}

}  // namespace velkor_test
