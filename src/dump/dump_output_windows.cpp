// SPDX-License-Identifier: MIT
// The Windows side of a dump: the clock origin, the process id, and the
// velkor_dump_handle() entry point, which writes to a HANDLE with WriteFile
// alone.
#include "dump/dump_output_windows.h"

#include <windows.h>

#include <cstdint>

#include "dump/dump_format.h"
#include "dump/dump_writer.h"
#include "velkor_dump.h"

namespace velkor {
namespace {

// Nanoseconds of QueryPerformanceCounter, without overflowing the product.
std::uint64_t monotonicNs() noexcept {
  LARGE_INTEGER frequency;
  LARGE_INTEGER counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  const auto ticks = static_cast<std::uint64_t>(counter.QuadPart);
  const auto perSecond = static_cast<std::uint64_t>(frequency.QuadPart);
  return ticks / perSecond * 1000000000U + ticks % perSecond * 1000000000U / perSecond;
}

// Nanoseconds since 1970 UTC.
std::uint64_t realtimeNs() noexcept {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t since1601 =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | static_cast<std::uint64_t>(now.dwLowDateTime);
  return (since1601 - 116444736000000000ULL) * 100U;
}

bool writeToHandle(void* target, const unsigned char* bytes, std::size_t size) noexcept {
  return writeAllToHandle(target, bytes, size);
}

}  // namespace

DumpOrigin readDumpOrigin() noexcept {
  const std::uint64_t before = monotonicNs();
  const std::uint64_t wall = realtimeNs();
  const std::uint64_t after = monotonicNs();
  return DumpOrigin{GetCurrentProcessId(), before + (after - before) / 2, wall};
}

bool writeAllToHandle(void* handle, const unsigned char* bytes, std::size_t size) noexcept {
  while (size > 0) {
    const DWORD chunk = size > 0x40000000U ? 0x40000000U : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!WriteFile(static_cast<HANDLE>(handle), bytes, chunk, &done, nullptr)) return false;
    if (done == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes += done;
    size -= done;
  }
  return true;
}

int writeDumpToHandle(void* handle, DumpCause cause) noexcept {
  return writeDump(DumpSink{writeToHandle, handle}, cause);
}

}  // namespace velkor

extern "C" int velkor_dump_handle(void* handle) {
  return velkor::writeDumpToHandle(handle, velkor::DumpCause{velkor::dump_format::kCauseCall, 0});
}
