// SPDX-License-Identifier: MIT
// Windows: the library's debug output is OutputDebugStringA. With no
// debugger attached, OutputDebugStringA hands each string to a debug
// monitor through the shared section "DBWIN_BUFFER" (a process id, then
// the string), announced by "DBWIN_DATA_READY" and acknowledged by
// "DBWIN_BUFFER_READY". The capture is such a monitor, inside the test
// process, and keeps the strings that this process wrote.
#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "debug_output_capture.h"

namespace velkor_test {
namespace {

constexpr DWORD kBufferSize = 4096;

// Test programs may run side by side, and a session has one DBWIN buffer:
// only one of them monitors at a time.
constexpr const char* kMonitorLock = "velkor_test_debug_output_monitor";

class Monitor {
 public:
  Monitor() : exclusive_(CreateMutexA(nullptr, FALSE, kMonitorLock)) {
    if (exclusive_ == nullptr || WaitForSingleObject(exclusive_, 60000) != WAIT_OBJECT_0) {
      throw std::runtime_error("debug output capture: cannot become the debug monitor");
    }
    bufferReady_ = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
    dataReady_ = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    mapping_ =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize, "DBWIN_BUFFER");
    buffer_ = mapping_ ? MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, kBufferSize) : nullptr;
    if (!bufferReady_ || !dataReady_ || !stop_ || !buffer_) {
      release();
      throw std::runtime_error("debug output capture: cannot set up the DBWIN buffer");
    }
    reader_ = std::thread([this] { read(); });
  }

  ~Monitor() { release(); }

  // Everything written before the call: a string whose OutputDebugStringA
  // has returned is already signalled, and the reader prefers data to stop.
  std::string finish() {
    SetEvent(stop_);
    if (reader_.joinable()) reader_.join();
    return captured_;
  }

 private:
  void read() {
    const DWORD self = GetCurrentProcessId();
    const HANDLE events[] = {dataReady_, stop_};
    for (;;) {
      SetEvent(bufferReady_);
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) return;
      DWORD pid = 0;
      std::memcpy(&pid, buffer_, sizeof pid);
      const char* text = static_cast<const char*>(buffer_) + sizeof pid;
      if (pid == self) captured_.append(text, strnlen(text, kBufferSize - sizeof pid));
    }
  }

  void release() {
    if (reader_.joinable()) finish();
    if (buffer_) UnmapViewOfFile(buffer_);
    for (HANDLE handle : {mapping_, bufferReady_, dataReady_, stop_}) {
      if (handle) CloseHandle(handle);
    }
    buffer_ = nullptr;
    mapping_ = bufferReady_ = dataReady_ = stop_ = nullptr;
    if (exclusive_) {
      ReleaseMutex(exclusive_);
      CloseHandle(exclusive_);
      exclusive_ = nullptr;
    }
  }

  HANDLE exclusive_ = nullptr;
  HANDLE bufferReady_ = nullptr;
  HANDLE dataReady_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE mapping_ = nullptr;
  void* buffer_ = nullptr;
  std::thread reader_;
  std::string captured_;
};

// The capture in progress; captures in a test follow one another.
Monitor* current = nullptr;

}  // namespace

DebugOutputCapture::DebugOutputCapture() { current = new Monitor; }

DebugOutputCapture::~DebugOutputCapture() { finish(); }

std::string DebugOutputCapture::finish() {
  if (!active_) return {};
  active_ = false;
  std::string captured = current->finish();
  delete current;
  current = nullptr;
  return captured;
}

}  // namespace velkor_test
