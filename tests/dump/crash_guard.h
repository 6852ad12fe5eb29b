// SPDX-License-Identifier: MIT
// The guard of the crash host: once armed, any malloc, calloc, realloc,
// free, memalign or pthread_mutex_lock in the process ends it with exit code
// 97 (crash_guard.cpp, which replaces them). Hosts built without it (the
// sanitizer builds, whose allocator may not be replaced) arm nothing.
#ifndef VELKOR_TESTS_DUMP_CRASH_GUARD_H_
#define VELKOR_TESTS_DUMP_CRASH_GUARD_H_

namespace velkor_test {

void armCrashGuard() noexcept;

}  // namespace velkor_test

#endif  // VELKOR_TESTS_DUMP_CRASH_GUARD_H_
