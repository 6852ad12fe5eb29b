// SPDX-License-Identifier: MIT
#include "failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace velkor_test {
namespace failing_allocator {
namespace {

// Allocations left before the failing one; 0 or less when disarmed.
std::atomic<long> countdown{0};
// Set when the armed failure happens, and kept until disarm() or failAt() clears it.
std::atomic<bool> failed{false};
std::atomic<bool> counting{false};
std::atomic<std::size_t> counted{0};
std::atomic<std::size_t> released{0};

// False when this allocation is the one to fail.
bool allowAllocation() {
  // Counted before the decision below, so an allocation that is made to fail counts too.
  if (counting.load()) ++counted;
  if (countdown.load() <= 0) return true;
  // fetch_sub returns the value before the decrement, so a single thread sees 1 and fails. After
  // failAt(3) two allocations see 3 and 2 and pass, and the third sees 1. A thread that passed the
  // check above too late sees 0 or less and is let through.
  if (countdown.fetch_sub(1) != 1) return true;
  failed = true;
  return false;
}

void* allocate(std::size_t size, std::size_t alignment) {
  if (!allowAllocation()) return nullptr;
  // malloc(0) may return null, which allocateOrThrow would take for a failure.
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* block = nullptr;
  // posix_memalign reports failure by its return value, and its blocks go back through free() like
  // those of malloc, so release() need not tell them apart.
  return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
  void* block = allocate(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void failAt(std::size_t n) {
  // Cleared before arming: done afterwards, it could erase a failure that another thread has just
  // met. With n 0 the allocator stays disarmed.
  failed = false;
  countdown = static_cast<long>(n);
}

bool disarm() {
  countdown = 0;
  return failed.exchange(false);
}

void startCounting() {
  // Both counters are zeroed before counting is switched on, so that the reset cannot wipe out
  // allocations of the new count.
  counted = 0;
  released = 0;
  counting = true;
}

std::size_t stopCounting() {
  counting = false;
  return counted.load();
}

std::size_t countedReleases() { return released.load(); }

void release(void* block) noexcept {
  // A block allocated before startCounting() counts as well when it is released during the count.
  if (block != nullptr && counting.load()) ++released;
  std::free(block);
}

}  // namespace failing_allocator
}  // namespace velkor_test

namespace {
constexpr std::size_t kPlain = alignof(std::max_align_t);
}  // namespace

using velkor_test::failing_allocator::allocate;
using velkor_test::failing_allocator::allocateOrThrow;
using velkor_test::failing_allocator::release;

void* operator new(std::size_t size) { return allocateOrThrow(size, kPlain); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, kPlain); }
// The nothrow forms call allocate() directly: an exception leaving a noexcept function would end
// the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, kPlain); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, kPlain); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
// free() needs neither size nor alignment, so the sized and aligned forms ignore them and share
// release().
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
