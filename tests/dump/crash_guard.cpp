// SPDX-License-Identifier: MIT
// Replaces the allocator's entry points and pthread_mutex_lock for the whole
// process (the program's definitions come first for every library): they
// forward to glibc's own until the guard is armed, and end the process with
// exit code 97 after. The crash handler runs after the guard is armed.
#include "crash_guard.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void __libc_free(void* memory);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<bool> armed{false};

void refuseWhenArmed() {
  if (armed.load()) {
    static const char kText[] = "crash guard: an allocation or a lock while the guard is armed\n";
    if (write(2, kText, sizeof kText - 1) < 0) _exit(98);
    _exit(97);
  }
}

using MutexLock = int (*)(pthread_mutex_t*);
MutexLock realMutexLock() {
  static const MutexLock real = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  return real;
}
// Resolved before main, while nothing is armed.
[[maybe_unused]] const MutexLock resolvedAtStart = realMutexLock();

}  // namespace

namespace velkor_test {
void armCrashGuard() noexcept { armed.store(true); }
}  // namespace velkor_test

extern "C" {

void* malloc(std::size_t size) {
  refuseWhenArmed();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  refuseWhenArmed();
  return __libc_calloc(count, size);
}
void* realloc(void* memory, std::size_t size) {
  refuseWhenArmed();
  return __libc_realloc(memory, size);
}
void free(void* memory) {
  refuseWhenArmed();
  __libc_free(memory);
}
void* memalign(std::size_t alignment, std::size_t size) {
  refuseWhenArmed();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  refuseWhenArmed();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** memory, std::size_t alignment, std::size_t size) {
  refuseWhenArmed();
  *memory = __libc_memalign(alignment, size);
  return *memory == nullptr ? 12 : 0;
}
int pthread_mutex_lock(pthread_mutex_t* mutex) {
  refuseWhenArmed();
  return realMutexLock()(mutex);
}

}  // extern "C"
