// SPDX-License-Identifier: MIT
// Loading shared libraries from tests, without going through the library
// under test: to load velkor itself afresh, and to reach the control
// functions of a proxy that velkor has loaded.
#ifndef VELKOR_TESTS_SUPPORT_DYNAMIC_LIBRARY_H_
#define VELKOR_TESTS_SUPPORT_DYNAMIC_LIBRARY_H_

#include <string>

namespace velkor_test {

// One reference to a shared library, released by close() or destruction.
class DynamicLibrary {
 public:
  explicit DynamicLibrary(const std::string& path);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  bool isOpen() const { return handle_ != nullptr; }
  // The address of an exported symbol, or null.
  void* symbol(const char* name) const;
  void close();

  template <typename Function>
  Function function(const char* name) const {
    return reinterpret_cast<Function>(symbol(name));
  }

 private:
  void* handle_ = nullptr;
};

// Whether the library at `path` is loaded in this process now.
bool isLoaded(const std::string& path);

// The address of `name` in the already loaded library at `path`, or null;
// takes no lasting reference to the library.
void* symbolInLoadedLibrary(const std::string& path, const char* name);

}  // namespace velkor_test

#endif  // VELKOR_TESTS_SUPPORT_DYNAMIC_LIBRARY_H_
