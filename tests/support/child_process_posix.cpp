#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "child_process.h"

extern char** environ;

namespace velkor_test {

std::string ChildOutcome::describe() const {
  if (!started) return "could not be started";
  if (signal != 0) return std::string("killed by signal ") + std::to_string(signal) + " (" + strsignal(signal) + ")";
  return "exit code " + std::to_string(exitCode);
}

namespace {

pid_t start(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

ChildOutcome wait(pid_t pid) {
  ChildOutcome outcome;
  if (pid < 0) return outcome;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return outcome;
  }
  outcome.started = true;
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  return outcome;
}

}  // namespace

std::vector<ChildOutcome> runMany(const std::string& program, const std::vector<std::string>& arguments,
                                  int runs, int parallel) {
  std::vector<ChildOutcome> outcomes;
  for (int first = 0; first < runs; first += parallel) {
    std::vector<pid_t> batch;
    for (int i = first; i < runs && i < first + parallel; ++i) batch.push_back(start(program, arguments));
    for (pid_t pid : batch) outcomes.push_back(wait(pid));
  }
  return outcomes;
}

}  // namespace velkor_test
