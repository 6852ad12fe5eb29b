// SPDX-License-Identifier: MIT
#include "counting_allocator.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <new>

namespace velkor_bench {
namespace {

bool counting = false;
HeapCounts totals;

// The blocks allocated while counting, so that freeing a block allocated
// before the scope opened does not count against it. Open addressing over
// a fixed table: the table itself must not allocate.
constexpr std::size_t kSlots = std::size_t{1} << 17;
struct Block {
  void* address;
  std::size_t size;
};
Block liveBlocks[kSlots];
void* const kTombstone = &liveBlocks;

std::size_t slotOf(const void* p) {
  return (reinterpret_cast<std::uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> (64 - 17);
}

// A scope holds far fewer live blocks than the table has slots; should one
// ever fill it, the frees of further blocks go uncounted rather than loop.
void remember(void* p, std::size_t size) {
  std::size_t i = slotOf(p);
  for (std::size_t probes = 0; probes < kSlots; ++probes, i = (i + 1) % kSlots) {
    if (liveBlocks[i].address == nullptr || liveBlocks[i].address == kTombstone) {
      liveBlocks[i] = Block{p, size};
      return;
    }
  }
}

// The size of a block allocated while counting, which is now freed; 0 for
// any other block.
std::size_t forget(void* p) {
  std::size_t i = slotOf(p);
  for (std::size_t probes = 0; probes < kSlots && liveBlocks[i].address != nullptr;
       ++probes, i = (i + 1) % kSlots) {
    if (liveBlocks[i].address == p) {
      liveBlocks[i].address = kTombstone;
      return liveBlocks[i].size;
    }
  }
  return 0;
}

void counted(void* p, std::size_t size) {
  ++totals.allocations;
  totals.liveBytes += static_cast<long long>(size);
  remember(p, size);
}

void* allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (counting) counted(p, size);
  return p;
}

void* allocateAligned(std::size_t size, std::size_t alignment) {
  void* p = nullptr;
  if (posix_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment, size == 0 ? 1 : size) != 0)
    throw std::bad_alloc();
  if (counting) counted(p, size);
  return p;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  if (counting) totals.liveBytes -= static_cast<long long>(forget(p));
  std::free(p);
}

}  // namespace

Counting::Counting() {
  totals = HeapCounts{};
  std::fill(std::begin(liveBlocks), std::end(liveBlocks), Block{nullptr, 0});
  counting = true;
}

Counting::~Counting() { counting = false; }

HeapCounts Counting::counts() const { return totals; }

}  // namespace velkor_bench

using velkor_bench::allocate;
using velkor_bench::allocateAligned;
using velkor_bench::release;

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align) {
  return allocateAligned(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocateAligned(size, static_cast<std::size_t>(align));
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
