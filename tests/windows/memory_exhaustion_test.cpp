// SPDX-License-Identifier: MIT
// Windows only: a real allocation failure inside velkor.dll reaches the
// client as std::bad_alloc, through the DLL boundary, with the library's
// lock released and the store whole.
//
// The failure-injection tests replace operator new in the test program;
// on Windows a DLL's allocations do not bind to such a replacement, so here
// the process's address space is used up instead while the library copies.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <new>
#include <string>
#include <vector>

#include "support/recording.h"
#include "velkor.h"

namespace {

using velkor_test::kCapacity;
using velkor_test::storeText;

// Reserves (without committing) every free range of the address space
// down to the allocation granularity, so nothing can grow a heap; released
// on destruction.
class ExhaustedAddressSpace {
 public:
  ExhaustedAddressSpace() {
    blocks_.reserve(1 << 16);  // no allocation while reserving
    for (SIZE_T size = SIZE_T{1} << 30; size >= kGranularity && blocks_.size() < blocks_.capacity();) {
      if (void* block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) {
        blocks_.push_back(block);
        reserved_ += size;
      } else {
        size /= 2;
      }
    }
  }
  ~ExhaustedAddressSpace() {
    for (void* block : blocks_) VirtualFree(block, 0, MEM_RELEASE);
  }
  ExhaustedAddressSpace(const ExhaustedAddressSpace&) = delete;
  ExhaustedAddressSpace& operator=(const ExhaustedAddressSpace&) = delete;

  SIZE_T reserved() const { return reserved_; }

 private:
  static constexpr SIZE_T kGranularity = 64 * 1024;
  std::vector<void*> blocks_;
  SIZE_T reserved_ = 0;
};

// Wine keeps a byte of bookkeeping per reserved page: reserving a 64-bit
// address space there takes some 12 GB of memory (a 32-bit one, 1 MB), and
// a machine short of it has the kernel end this process or another.
bool reservingTheAddressSpaceCostsMoreMemoryThanIsFree() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  const bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  if (!wine || sizeof(void*) == 4) return false;
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  return !GlobalMemoryStatusEx(&memory) || memory.ullAvailPhys < (DWORDLONG{16} << 30);
}

TEST(MemoryExhaustion, BadAllocInsideTheLibraryReachesTheClientWithTheLockFree) {
  if (reservingTheAddressSpaceCostsMoreMemoryThanIsFree()) {
    GTEST_SKIP() << "64-bit Wine needs some 12 GB of free memory to use up the address space, "
                    "and less than 16 GB is free; the 32-bit run covers the case";
  }
  // A full store of the largest frames: copying it out needs some 320 MB.
  const std::string largest(32767, 'x');
  Velkor_enableStorage(true);
  for (std::size_t i = 0; i < kCapacity; ++i) storeText(largest);

  {
    FrameList copy;
    ExhaustedAddressSpace exhausted;
    ASSERT_GT(exhausted.reserved(), SIZE_T{0});
    EXPECT_THROW(Velkor_getFrames(copy), std::bad_alloc);
  }

  // Another thread gets the lock, and the store is as it was.
  auto read = std::async(std::launch::async, [] { return velkor_test::currentFrames(); });
  ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "lock left held";
  const FrameList frames = read.get();
  ASSERT_EQ(frames.size(), kCapacity);
  EXPECT_EQ(frames.front(), largest);
  EXPECT_EQ(frames.back(), largest);
}

}  // namespace
