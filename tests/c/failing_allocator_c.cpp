// SPDX-License-Identifier: MIT
// C linkage for the failing allocator's controls.
#include "failing_allocator_c.h"

#include "support/failing_allocator.h"

void failing_allocator_fail_at(size_t n) { velkor_test::failing_allocator::failAt(n); }

bool failing_allocator_disarm() { return velkor_test::failing_allocator::disarm(); }
