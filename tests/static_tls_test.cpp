// SPDX-License-Identifier: MIT
// velkor takes no static TLS: a library with initial-exec TLS that is loaded
// after velkor still finds room for it, and velkor loads again afterwards.
// This program does not link velkor; it loads it by path.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <string>

#include "support/test_proxies.h"
#include "velkor.h"

namespace {

using velkor_test::kLibraryUnderTest;

const char* const kInitialExecLibrary = VELKOR_TEST_INITIAL_EXEC_TLS_PATH;

std::string loaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "";
}

// The DT_FLAGS of the loaded library whose path ends in `name`.
struct FlagsSearch {
  const char* name;
  bool found = false;
  ElfW(Xword) flags = 0;
};

int findFlags(struct dl_phdr_info* info, size_t, void* context) {
  auto& search = *static_cast<FlagsSearch*>(context);
  const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
  if (path.find(search.name) == std::string::npos) return 0;
  search.found = true;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
    // The loader gives the load address as an integer.
    const auto* entry = reinterpret_cast<const ElfW(Dyn)*>(  // NOLINT(performance-no-int-to-ptr)
        info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    for (; entry->d_tag != DT_NULL; ++entry) {
      if (entry->d_tag == DT_FLAGS) search.flags = entry->d_un.d_val;
    }
  }
  return 1;
}

TEST(StaticTls, LaterInitialExecLibraryLoadsAndVelkorLoadsAgain) {
  void* velkor = dlopen(kLibraryUnderTest, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(velkor, nullptr) << loaderError();
  FlagsSearch search{"libvelkor.so"};
  dl_iterate_phdr(&findFlags, &search);
  ASSERT_TRUE(search.found);
  EXPECT_EQ(search.flags & DF_STATIC_TLS, 0U) << "libvelkor is marked as needing static TLS";
  // A failure sets this thread's reason: the reason's storage is in use.
  auto checkedStore = reinterpret_cast<decltype(&::velkor_store)>(dlsym(velkor, "velkor_store"));
  ASSERT_NE(checkedStore, nullptr);
  EXPECT_EQ(checkedStore(3, 0, nullptr, 1), -1);

  void* initialExec = dlopen(kInitialExecLibrary, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(initialExec, nullptr) << loaderError();
  auto touch = reinterpret_cast<int (*)(int)>(dlsym(initialExec, "initial_exec_tls_touch"));
  ASSERT_NE(touch, nullptr);
  touch(1);

  dlclose(velkor);
  ASSERT_FALSE(velkor_test::isLoaded(kLibraryUnderTest)) << "something keeps the library loaded";
  velkor = dlopen(kLibraryUnderTest, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(velkor, nullptr) << loaderError();
  checkedStore = reinterpret_cast<decltype(&::velkor_store)>(dlsym(velkor, "velkor_store"));
  auto lastError = reinterpret_cast<decltype(&::velkor_last_error)>(dlsym(velkor, "velkor_last_error"));
  ASSERT_TRUE(checkedStore != nullptr && lastError != nullptr);
  EXPECT_STREQ(lastError(), "") << "a new load starts afresh";
  EXPECT_EQ(checkedStore(3, 0, nullptr, 1), -1);
  EXPECT_STRNE(lastError(), "");
  dlclose(velkor);
  dlclose(initialExec);
}

}  // namespace
