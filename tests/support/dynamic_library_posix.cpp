// SPDX-License-Identifier: MIT
#include <dlfcn.h>

#include "dynamic_library.h"

namespace velkor_test {

// Wraps dlopen, dlsym and dlclose: a DynamicLibrary keeps its reference from construction until
// close(), which clears handle_ so that a second close() or the destructor does nothing.
DynamicLibrary::DynamicLibrary(const std::string& path)
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}

DynamicLibrary::~DynamicLibrary() { close(); }

void* DynamicLibrary::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

void DynamicLibrary::close() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

bool isLoaded(const std::string& path) {
  // RTLD_NOLOAD gives a handle only for a library already loaded; that handle counts as a
  // reference, so it is closed again.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

void* symbolInLoadedLibrary(const std::string& path, const char* name) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  void* address = dlsym(handle, name);
  dlclose(handle);  // drops only the reference dlopen just took
  return address;
}

}  // namespace velkor_test
