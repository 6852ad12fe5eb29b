// SPDX-License-Identifier: MIT
// The crash dump on Windows: an unhandled exception filter that writes a
// dump once, then hands the exception on to the filter installed before it
// (or lets it go on to Windows Error Reporting). The file is created by the
// filter itself (CreateFileA), the path expanded on its stack; the writer
// calls WriteFile alone.
#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>

#include "c_api/failure_reason.h"
#include "crash/dump_path.h"
#include "dump/dump_format.h"
#include "dump/dump_output_windows.h"
#include "velkor_dump.h"

namespace velkor {
namespace crash {
namespace {

// The filter's progress: armed, claimed by the thread that writes the dump,
// written. One value, so that a thread that crashes just after the writer
// claimed the dump sees the claim and waits for it.
enum Phase : LONG { kOff = 0, kArmed = 1, kWriting = 2, kWritten = 3 };

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* exception);

struct CrashState {
  std::mutex installing;  // install and remove only, never the filter
  char patterns[2][kPathCapacity] = {};
  volatile LONG pattern = 0;
  volatile LONG phase = kOff;
  volatile LONG writer = 0;  // the thread that writes the dump
  LPTOP_LEVEL_EXCEPTION_FILTER previous = nullptr;
  bool installed = false;

  // The filter is code of this DLL: unloaded (FreeLibrary, or the process's
  // end), it must not stay installed. No lock: at the process's end the
  // other threads are gone, whatever they held.
  ~CrashState() {
    InterlockedExchange(&phase, kOff);
    if (installed) restorePrevious();
  }

  // Puts the previous filter back only while this one is the one installed.
  void restorePrevious() noexcept {
    const LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(previous);
    if (current != onUnhandledException) SetUnhandledExceptionFilter(current);
    installed = false;
  }
};
CrashState state;

// How long a thread that crashed too waits for the dump, in milliseconds.
constexpr DWORD kWaitMilliseconds = 7000;

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* exception) {
  const LONG me = static_cast<LONG>(GetCurrentThreadId());
  if (InterlockedCompareExchange(&state.phase, kWriting, kArmed) == kArmed) {
    InterlockedExchange(&state.writer, me);
    char path[kPathCapacity];
    expandPath(state.patterns[state.pattern], GetCurrentProcessId(), path);
    const HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      const std::uint32_t code = exception != nullptr && exception->ExceptionRecord != nullptr
                                     ? static_cast<std::uint32_t>(exception->ExceptionRecord->ExceptionCode)
                                     : 0U;
      writeDumpToHandle(file, DumpCause{dump_format::kCauseException, code});
      CloseHandle(file);
    }
    InterlockedExchange(&state.phase, kWritten);
  } else {
    // Another thread writes the dump: wait for it, so that this exception
    // does not end the process first. Not the writer itself, crashing again
    // inside the dump.
    for (DWORD waited = 0; state.phase == kWriting && state.writer != me && waited < kWaitMilliseconds;
         ++waited)
      Sleep(1);
  }
  if (state.previous != nullptr) return state.previous(exception);
  return EXCEPTION_CONTINUE_SEARCH;
}

bool folderWritable(const char* pattern, std::string& problem) {
  char path[kPathCapacity];
  expandPath(pattern, GetCurrentProcessId(), path);
  std::string folder(path);
  const std::size_t slash = folder.find_last_of("/\\");
  folder = slash == std::string::npos ? "." : folder.substr(0, slash + 1);
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  problem = "cannot write into the folder of " + std::string(path) + ": no such folder";
  return false;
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
  std::string problem;
  if (!folderWritable(pattern, problem)) {
    c_face::setReason(problem);
    return -1;
  }
  const std::lock_guard<std::mutex> hold(state.installing);
  const LONG next = 1 - state.pattern;
  std::memcpy(state.patterns[next], pattern, std::strlen(pattern) + 1);
  InterlockedExchange(&state.pattern, next);
  InterlockedExchange(&state.writer, 0);
  InterlockedExchange(&state.phase, kArmed);
  if (!state.installed) {
    state.previous = SetUnhandledExceptionFilter(onUnhandledException);
    state.installed = true;
  }
  c_face::clearReason();
  return 0;
}

void remove() noexcept {
  const std::lock_guard<std::mutex> hold(state.installing);
  InterlockedExchange(&state.phase, kOff);
  if (state.installed) state.restorePrevious();
}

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
