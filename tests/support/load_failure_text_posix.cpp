// SPDX-License-Identifier: MIT
#include <dlfcn.h>

#include "test_proxies.h"

namespace velkor_test {

// The loader is asked the same way, so it reports the same error.
std::string loadFailureText(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (handle != nullptr) {
    dlclose(handle);
    return "(loads: " + path + ")";
  }
  const char* error = dlerror();
  return std::string("Cannot load library: ") + (error != nullptr ? error : path.c_str());
}

}  // namespace velkor_test
