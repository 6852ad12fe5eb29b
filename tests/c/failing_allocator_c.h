// SPDX-License-Identifier: MIT
/* The failing allocator of the tests (support/failing_allocator.h), for a
   test program written in C. The program must link failing_allocator_c.cpp
   and support/failing_allocator.cpp, which replace its global operator
   new; Linux only (see tests/CMakeLists.txt). */
#ifndef VELKOR_TESTS_C_FAILING_ALLOCATOR_C_H_
#define VELKOR_TESTS_C_FAILING_ALLOCATOR_C_H_

#ifdef __cplusplus
#include <cstddef>
extern "C" {
#else
#include <stdbool.h>
#include <stddef.h>
#endif

/* The n-th allocation from now on (1: the next one) fails, once. */
void failing_allocator_fail_at(size_t n);

/* Disarms the allocator; true when the armed failure has happened. */
bool failing_allocator_disarm(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // VELKOR_TESTS_C_FAILING_ALLOCATOR_C_H_
