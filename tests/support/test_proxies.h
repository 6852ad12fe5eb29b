// SPDX-License-Identifier: MIT
// Where the test proxies are, and how a test reaches their controls.
#ifndef VELKOR_TESTS_SUPPORT_TEST_PROXIES_H_
#define VELKOR_TESTS_SUPPORT_TEST_PROXIES_H_

#include <gtest/gtest.h>

#include <string>

#include "dynamic_library.h"
#include "proxies/test_proxy_control.h"

namespace velkor_test {

// Paths of the built test files, given by the build.
inline const char* const kTestProxy = VELKOR_TEST_PROXY_PATH;
inline const char* const kIncompleteProxy = VELKOR_TEST_PROXY_WITHOUT_CLEAR_PATH;
inline const char* const kLibraryUnderTest = VELKOR_LIBRARY_PATH;

// The control block of a test proxy that velkor has loaded.
inline TestProxyControl& controlOf(const char* proxyPath) {
  auto control = reinterpret_cast<TestProxyControlFn>(symbolInLoadedLibrary(proxyPath, "test_proxy_control"));
  if (control == nullptr) {
    ADD_FAILURE() << "test proxy not loaded: " << proxyPath;
    static TestProxyControl unused;
    return unused;
  }
  return *control();
}

// The display text of the loader's failure for `path`, as the shared
// library facility reports it.
std::string loadFailureText(const std::string& path);

}  // namespace velkor_test

#endif  // VELKOR_TESTS_SUPPORT_TEST_PROXIES_H_
