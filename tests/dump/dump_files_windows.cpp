// SPDX-License-Identifier: MIT
// The Windows side of dump_files.h: velkor_dump_handle() into a temporary
// file, read back through the same handle, and a folder of its own under
// the temporary folder.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "dump_files.h"
#include "velkor_dump.h"

namespace velkor_test {
namespace {

std::string temporaryFolder() {
  char base[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof base, base);
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathA failed");
  return std::string(base, length);
}

}  // namespace

std::string dumpBytes(int& frames) {
  char path[MAX_PATH];
  if (GetTempFileNameA(temporaryFolder().c_str(), "vkd", 0, path) == 0)
    throw std::runtime_error("GetTempFileNameA failed");
  const HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateFileA failed");
  frames = velkor_dump_handle(file);
  std::string bytes;
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

// A name of the process id and a count, taken by the first CreateDirectoryA
// that succeeds.
TemporaryFolder::TemporaryFolder() {
  const std::string base = temporaryFolder();
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    const std::string candidate = base + "velkor-dump-" + std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(GetTickCount() + attempt);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("CreateDirectoryA failed");
}

}  // namespace velkor_test
