// SPDX-License-Identifier: MIT
// The crash dump on POSIX: handlers for the five crash signals that write a
// dump once, then hand the signal on to the action installed before them.
//
// The handler takes no lock and allocates nothing: it opens the file with
// open() (the path expanded on its own stack), writes with write(), and
// bounds itself with alarm(). A thread that crashes while another writes
// the dump waits for it (nanosleep), so that the process does not end
// before the dump is whole.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>

#include "c_api/failure_reason.h"
#include "crash/dump_path.h"
#include "dump/dump_format.h"
#include "dump/dump_output.h"
#include "velkor_dump.h"

namespace velkor {
namespace crash {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = static_cast<int>(sizeof kSignals / sizeof kSignals[0]);
// How long the dump may take before the alarm stops it; a second later the
// process is ended with the crash signal's default action.
constexpr unsigned kDumpSeconds = 5;
// How long a thread that crashed too waits for the dump.
constexpr long kWaitMilliseconds = (kDumpSeconds + 2) * 1000L;
constexpr std::size_t kAlternateStackSize = std::size_t{64} * 1024;

struct CrashState {
  std::mutex installing;  // install and remove only, never the handlers
  // The path pattern: two slots, so that a new path is written beside the
  // one a crash may be reading.
  char patterns[2][kPathCapacity] = {};
  std::atomic<int> pattern{0};
  std::atomic<bool> armed{false};  // the next crash writes a dump
  struct sigaction previous[kSignalCount] = {};
  std::atomic<bool> installed[kSignalCount] = {};   // this library put its handler in
  std::atomic<bool> handedBack[kSignalCount] = {};  // and a crash put the previous one back
  std::atomic<long> writer{0};                      // the thread that writes the dump
  std::atomic<bool> written{false};
  std::atomic<bool> timedOut{false};
  std::atomic<int> crashSignal{0};
};
CrashState state;

int indexOf(int signal) noexcept {
  for (int i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == signal) return i;
  return -1;
}

long currentThread() noexcept { return static_cast<long>(syscall(SYS_gettid)); }

void onCrash(int signal, siginfo_t* info, void* context);

bool isOurs(const struct sigaction& action) noexcept {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == onCrash;
}

// Ends the process with the crash signal's default action: the dump did not
// stop when the alarm told it to.
[[noreturn]] void endWithDefaultAction(int signal) noexcept {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  // Not reached unless the signal was somehow not fatal.
  // cppcheck-suppress unreachableCode
  _exit(128 + signal);
}

// SIGALRM while the dump is written. The first alarm stops the dump: the
// writer's open() or write() fails with EINTR (the handler has no
// SA_RESTART) and it sees the time is up; an alarm that another thread
// received is sent on to the writer. The next alarm, a second later, ends
// the process. A SIGALRM sent with tgkill is that message to the writer.
void onAlarm(int, siginfo_t* info, void*) {
  const int saved = errno;
  if (info != nullptr && info->si_code == SI_TKILL) return;
  if (state.timedOut.exchange(true)) endWithDefaultAction(state.crashSignal.load());
  const long writer = state.writer.load();
  if (writer != 0 && writer != currentThread()) syscall(SYS_tgkill, getpid(), writer, SIGALRM);
  alarm(1);
  errno = saved;
}

// Puts back the previous actions wherever this library's handler is still
// the one installed. The kernel delivers a signal that comes again to them.
void handBackAll() noexcept {
  for (int i = 0; i < kSignalCount; ++i) {
    if (!state.installed[i].load()) continue;
    struct sigaction current {};
    if (sigaction(kSignals[i], nullptr, &current) == 0 && isOurs(current)) {
      sigaction(kSignals[i], &state.previous[i], nullptr);
      state.handedBack[i].store(true);
    }
  }
}

void writeCrashDump(int signal) noexcept {
  state.crashSignal.store(signal);
  struct sigaction alarmAction {};
  alarmAction.sa_sigaction = onAlarm;
  alarmAction.sa_flags = SA_SIGINFO;
  sigemptyset(&alarmAction.sa_mask);
  struct sigaction hostAlarmAction {};
  sigaction(SIGALRM, &alarmAction, &hostAlarmAction);
  sigset_t alarmSet;
  sigemptyset(&alarmSet);
  sigaddset(&alarmSet, SIGALRM);
  sigset_t mask;
  pthread_sigmask(SIG_UNBLOCK, &alarmSet, &mask);
  const unsigned hostAlarm = alarm(kDumpSeconds);

  char path[kPathCapacity];
  expandPath(state.patterns[state.pattern.load()], static_cast<std::uint64_t>(getpid()), path);
  // open() too is bounded by the alarm: a FIFO without a reader blocks it.
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd >= 0) {
    writeDumpTo(FdTarget{fd, &state.timedOut},
                DumpCause{dump_format::kCauseSignal, static_cast<std::uint32_t>(signal)});
    close(fd);
  }

  alarm(0);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGALRM, &hostAlarmAction, nullptr);
  if (hostAlarm != 0) alarm(hostAlarm);
}

// Writes the dump when this thread is the first to crash; waits for it when
// another thread writes it. A crash of the writer itself, inside the dump,
// goes straight on.
void dumpOnce(int signal) noexcept {
  const long me = currentThread();
  long expected = 0;
  if (state.writer.compare_exchange_strong(expected, me)) {
    state.armed.store(false);
    writeCrashDump(signal);
    handBackAll();
    state.written.store(true);
    return;
  }
  if (expected == me) return;
  for (long waited = 0; !state.written.load() && waited < kWaitMilliseconds; ++waited) {
    timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
  }
}

// Hands the signal on to the action installed before this handler. When the
// kernel delivered it here, that action is installed again and the signal
// comes back to it: a fault by running the faulting instruction again as
// this handler returns, a sent signal (abort(), kill) by raising it again,
// which stays pending until then. When a handler installed later called this
// one, the previous handler is called in turn, or, for the default action,
// installed so that it takes the signal as the caller returns.
void handOn(int index, int signal, siginfo_t* info, void* context, bool fromKernel) noexcept {
  const struct sigaction& previous = state.previous[index];
  const bool function = (previous.sa_flags & SA_SIGINFO) != 0
                            ? previous.sa_sigaction != nullptr
                            : previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN;
  if (!fromKernel && function) {
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
      previous.sa_sigaction(signal, info, context);
    } else {
      previous.sa_handler(signal);
    }
    return;
  }
  if (!state.handedBack[index].load()) {
    sigaction(signal, &previous, nullptr);
    state.handedBack[index].store(true);
  }
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

void onCrash(int signal, siginfo_t* info, void* context) {
  const int saved = errno;
  const int index = indexOf(signal);
  if (index < 0) return;
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  const bool fromKernel = isOurs(current) || state.handedBack[index].load();
  if (state.armed.load() || state.writer.load() != 0) dumpOnce(signal);
  errno = saved;
  handOn(index, signal, info, context, fromKernel);
}

// Gives the calling thread an alternate signal stack when it has none. It
// stays for the thread's life.
bool ensureAlternateStack() noexcept {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0) return false;
  if ((current.ss_flags & SS_DISABLE) == 0) return true;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t size = std::max<std::size_t>(kAlternateStackSize, static_cast<std::size_t>(SIGSTKSZ));
  // One page below the stack stays inaccessible, so that a handler that
  // overruns it faults instead of writing over other memory.
  void* const memory = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  mprotect(memory, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(memory) + page;
  stack.ss_size = size;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, size + page);
    return false;
  }
  return true;
}

// Why the folder of `path` cannot take the dump, or "" when it can.
std::string folderProblem(const char* pattern) {
  char path[kPathCapacity];
  expandPath(pattern, static_cast<std::uint64_t>(getpid()), path);
  std::string folder(path);
  const std::size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  if (access(folder.c_str(), W_OK | X_OK) == 0) return {};
  const int error = errno;
  return "cannot write into the folder of " + std::string(path) + ": " +
         std::generic_category().message(error);
}

int install(const char* pattern) {
  if (pattern == nullptr) {
    c_face::setReason("null path");
    return -1;
  }
  if (*pattern == '\0') {
    c_face::setReason("empty path");
    return -1;
  }
  const std::size_t longest = longestExpansion(pattern);
  if (longest >= kPathCapacity) {
    c_face::setReason("path of " + std::to_string(longest) +
                      " bytes with each %p at its widest, longer than " + std::to_string(kPathCapacity - 1));
    return -1;
  }
  const std::string problem = folderProblem(pattern);
  if (!problem.empty()) {
    c_face::setReason(problem);
    return -1;
  }
  const std::lock_guard<std::mutex> hold(state.installing);
  if (!ensureAlternateStack()) {
    c_face::setReason("cannot set up an alternate signal stack: " + std::generic_category().message(errno));
    return -1;
  }
  const int next = 1 - state.pattern.load();
  std::memcpy(state.patterns[next], pattern, std::strlen(pattern) + 1);
  state.pattern.store(next);

  struct sigaction ours {};
  ours.sa_sigaction = onCrash;
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  for (const int signal : kSignals) sigaddset(&ours.sa_mask, signal);
  state.writer.store(0);
  state.written.store(false);
  state.timedOut.store(false);
  state.armed.store(true);
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    sigaction(kSignals[i], nullptr, &current);
    if (state.installed[i].load() && isOurs(current)) continue;
    if (sigaction(kSignals[i], &ours, &state.previous[i]) != 0) {
      c_face::setReason("sigaction(" + std::to_string(kSignals[i]) +
                        "): " + std::generic_category().message(errno));
      return -1;
    }
    state.handedBack[i].store(false);
    state.installed[i].store(true);
  }
  c_face::clearReason();
  return 0;
}

void remove() noexcept {
  const std::lock_guard<std::mutex> hold(state.installing);
  state.armed.store(false);
  for (int i = 0; i < kSignalCount; ++i) {
    if (!state.installed[i].load()) continue;
    struct sigaction current {};
    if (sigaction(kSignals[i], nullptr, &current) == 0 && isOurs(current))
      sigaction(kSignals[i], &state.previous[i], nullptr);
    state.installed[i].store(false);
  }
}

// The handlers go with the library: one left installed after it is
// unloaded would jump into unmapped code.
struct RemovedAtUnload {
  RemovedAtUnload() = default;
  RemovedAtUnload(const RemovedAtUnload&) = delete;
  RemovedAtUnload& operator=(const RemovedAtUnload&) = delete;
  ~RemovedAtUnload() { remove(); }
};
const RemovedAtUnload removedAtUnload;

}  // namespace
}  // namespace crash
}  // namespace velkor

extern "C" {

int velkor_install_crash_dump(const char* path) {
  try {
    return velkor::crash::install(path);
  } catch (...) {
    velkor::c_face::noteFailure();
    return -1;
  }
}

void velkor_remove_crash_dump(void) { velkor::crash::remove(); }

}  // extern "C"
