// SPDX-License-Identifier: MIT
#include <windows.h>

#include "dynamic_library.h"

namespace velkor_test {

// Holds a module reference from LoadLibraryA until close() or destruction; after close() handle_
// is null, so symbol() returns null and closing again does nothing.
DynamicLibrary::DynamicLibrary(const std::string& path) : handle_(LoadLibraryA(path.c_str())) {}

DynamicLibrary::~DynamicLibrary() { close(); }

void* DynamicLibrary::symbol(const char* name) const {
  return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

void DynamicLibrary::close() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

// GetModuleHandleA looks among the modules already loaded and adds no reference, so there is
// nothing to free.
bool isLoaded(const std::string& path) { return GetModuleHandleA(path.c_str()) != nullptr; }

void* symbolInLoadedLibrary(const std::string& path, const char* name) {
  HMODULE module = GetModuleHandleA(path.c_str());  // takes no reference
  return module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
}

}  // namespace velkor_test
