// SPDX-License-Identifier: MIT
// Unloading the library really unloads it: each load starts afresh, and
// unloading with a proxy bound neither calls the proxy nor unloads it.
// This program does not link velkor; it loads it by path.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support/dynamic_library.h"
#include "support/test_proxies.h"
#include "velkor.h"

namespace {

using velkor_test::DynamicLibrary;
using velkor_test::kLibraryUnderTest;
using velkor_test::kTestProxy;

// The exported names, as callers link against them.
constexpr const char* kEnableStorage = "_Z20Velkor_enableStorageb";
constexpr const char* kGetFrames =
    "_Z16Velkor_getFramesRSt6vectorINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEESaIS5_EE";
constexpr const char* kInitialize = "_Z17Velkor_InitializebPKc";

// One load of velkor, reached through its exported entry points.
struct LoadedVelkor {
  LoadedVelkor() : library(std::make_unique<DynamicLibrary>(kLibraryUnderTest)) {
    EXPECT_TRUE(library->isOpen());
    store = library->function<decltype(&::store)>("store");
    enableStorage = library->function<decltype(&::Velkor_enableStorage)>(kEnableStorage);
    getFrames = library->function<decltype(&::Velkor_getFrames)>(kGetFrames);
    initialize = library->function<decltype(&::Velkor_Initialize)>(kInitialize);
    checkedStore = library->function<decltype(&::velkor_store)>("velkor_store");
    lastError = library->function<decltype(&::velkor_last_error)>("velkor_last_error");
    EXPECT_TRUE(store && enableStorage && getFrames && initialize && checkedStore && lastError)
        << "entry point missing";
  }

  FrameList frames() const {
    FrameList list;
    getFrames(list);
    return list;
  }

  void record(const std::string& text) const {
    store(3, 0, text.data(), static_cast<std::int16_t>(text.size()));
  }

  std::unique_ptr<DynamicLibrary> library;
  decltype(&::store) store = nullptr;
  decltype(&::Velkor_enableStorage) enableStorage = nullptr;
  decltype(&::Velkor_getFrames) getFrames = nullptr;
  decltype(&::Velkor_Initialize) initialize = nullptr;
  decltype(&::velkor_store) checkedStore = nullptr;
  decltype(&::velkor_last_error) lastError = nullptr;
};

TEST(Reload, EachLoadStartsEmptyAndSwitchedOff) {
  {
    LoadedVelkor velkor;
    velkor.enableStorage(true);
    velkor.record("first life");
    ASSERT_EQ(velkor.frames(), FrameList{"first life"});
    // A failure leaves a reason in this thread's storage of the library.
    ASSERT_EQ(velkor.checkedStore(3, 0, nullptr, 1), -1);
    ASSERT_STRNE(velkor.lastError(), "");
    velkor.library->close();
  }
  ASSERT_FALSE(velkor_test::isLoaded(kLibraryUnderTest)) << "something keeps the library loaded";

  LoadedVelkor velkor;
  EXPECT_STREQ(velkor.lastError(), "");
  EXPECT_TRUE(velkor.frames().empty());
  velkor.record("recording is off");
  EXPECT_TRUE(velkor.frames().empty());
}

TEST(Reload, UnloadingWithABoundProxyLeavesTheProxyAlone) {
  LoadedVelkor velkor;
  ASSERT_TRUE(velkor.initialize(true, kTestProxy));
  TestProxyControl& proxy = velkor_test::controlOf(kTestProxy);
  velkor.enableStorage(true);
  int calls = 0;
  proxy.onCall = [&calls](const char*) { ++calls; };

  velkor.library->close();
  EXPECT_FALSE(velkor_test::isLoaded(kLibraryUnderTest));
  EXPECT_TRUE(velkor_test::isLoaded(kTestProxy)) << "the proxy was unloaded with the library";
  EXPECT_EQ(calls, 0) << "a proxy entry point was called at unload";
  proxy.onCall = nullptr;
}

}  // namespace
