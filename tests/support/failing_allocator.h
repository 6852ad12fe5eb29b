// SPDX-License-Identifier: MIT
// A replacement of the global operator new and delete for one test program:
// allocation with malloc, and on request a std::bad_alloc from the N-th
// allocation. On Linux every shared object in the process, libvelkor and the
// test proxies included, binds to the program's replacement.
#ifndef VELKOR_TESTS_SUPPORT_FAILING_ALLOCATOR_H_
#define VELKOR_TESTS_SUPPORT_FAILING_ALLOCATOR_H_

#include <cstddef>

namespace velkor_test {
namespace failing_allocator {

// Arms the allocator: the n-th allocation from now on (1: the next one) on
// any thread fails, once. The nothrow forms return null instead.
void failAt(std::size_t n);

// Disarms it; true when the armed failure has happened.
bool disarm();

// Counts allocations from now until stopCounting(), which returns the count.
void startCounting();
std::size_t stopCounting();
// The blocks released (non-null) while counting, in the last count.
std::size_t countedReleases();

}  // namespace failing_allocator
}  // namespace velkor_test

#endif  // VELKOR_TESTS_SUPPORT_FAILING_ALLOCATOR_H_
