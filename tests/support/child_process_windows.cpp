#include <windows.h>

#include <algorithm>
#include <iterator>

#include "child_process.h"

namespace velkor_test {

std::string ChildOutcome::describe() const {
  if (!started) return "could not be started";
  return "exit code " + std::to_string(exitCode);
}

namespace {

std::string quoted(const std::string& argument) { return "\"" + argument + "\""; }

PROCESS_INFORMATION start(const std::string& program, const std::vector<std::string>& arguments) {
  std::string commandLine = quoted(program);
  for (const std::string& argument : arguments) commandLine += " " + quoted(argument);
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    process.hProcess = nullptr;
  }
  return process;
}

ChildOutcome wait(const PROCESS_INFORMATION& process) {
  ChildOutcome outcome;
  if (process.hProcess == nullptr) return outcome;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  outcome.started = GetExitCodeProcess(process.hProcess, &code) != 0;
  outcome.exitCode = static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return outcome;
}

}  // namespace

std::vector<ChildOutcome> runMany(const std::string& program, const std::vector<std::string>& arguments,
                                  int runs, int parallel) {
  std::vector<ChildOutcome> outcomes;
  for (int first = 0; first < runs; first += parallel) {
    std::vector<PROCESS_INFORMATION> batch;
    for (int i = first; i < runs && i < first + parallel; ++i) batch.push_back(start(program, arguments));
    std::transform(batch.begin(), batch.end(), std::back_inserter(outcomes),
                   [](const PROCESS_INFORMATION& process) { return wait(process); });
  }
  return outcomes;
}

}  // namespace velkor_test
