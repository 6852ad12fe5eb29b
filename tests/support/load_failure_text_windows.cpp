// SPDX-License-Identifier: MIT
#include <windows.h>

#include <string>

#include "test_proxies.h"

namespace velkor_test {
namespace {

std::wstring utf16(const std::string& text) {
  std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0)),
                    L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  wide.pop_back();  // the terminator
  return wide;
}

std::string utf8(const wchar_t* text) {
  std::string narrow(
      static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr)),
      '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), static_cast<int>(narrow.size()), nullptr, nullptr);
  narrow.pop_back();
  return narrow;
}

// A drive and a separator, or a leading separator (root or UNC).
bool isAbsolute(const std::string& path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (!path.empty() && separator(path[0])) return true;
  return path.size() > 2 && path[1] == ':' && separator(path[2]);
}

// The system's text for an error code, without the line break it ends in.
std::string systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  std::string message;
  if (FormatMessageW(
          FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
          nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr)) {
    message = utf8(buffer);
  }
  LocalFree(buffer);
  const auto first = message.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return message.substr(first, message.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

// The loader is asked the same way (LoadLibraryExW, with the altered
// search path for an absolute path), so it reports the same error; the
// text carries the error number and the system's message for it.
std::string loadFailureText(const std::string& path) {
  const DWORD flags = isAbsolute(path) ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
  HMODULE module = LoadLibraryExW(utf16(path).c_str(), nullptr, flags);
  if (module != nullptr) {
    FreeLibrary(module);
    return "(loads: " + path + ")";
  }
  const DWORD error = GetLastError();
  return "Cannot load library: Error " + std::to_string(error) + " while loading [" + path + "]: [" +
         systemMessage(error) + "]";
}

}  // namespace velkor_test
