// SPDX-License-Identifier: MIT
// The crash host's guard where the allocator cannot be replaced (the
// sanitizer builds, whose runtime owns malloc): it arms nothing.
#include "crash_guard.h"

namespace velkor_test {
void armCrashGuard() noexcept {}
}  // namespace velkor_test
