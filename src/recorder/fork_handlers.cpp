// SPDX-License-Identifier: MIT
// fork(): the child starts with a store and locks that no missing thread
// owns.
//
// The parent's handlers hold the recorder's lock across the fork, so no
// client operation is halfway in the child. Producers take no lock: a
// position that a parent thread took and had not marked when the process
// forked belongs to a thread that does not exist in the child; the child's
// handler marks it as a dropped frame, counted by the child's next
// collection, so that no client call there waits for it or hands it out.
#include <new>

#include "recorder/frame_clock.h"
#include "recorder/frame_recorder.h"

#if defined(__GLIBC__)
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace velkor {

#if defined(__GLIBC__)
namespace {

// A Poco::Mutex is a pthread mutex and nothing else.
pthread_mutex_t& pthreadMutexOf(Poco::Mutex& mutex) noexcept {
  return *reinterpret_cast<pthread_mutex_t*>(&mutex);
}

// The forking thread's id in the parent: a recursive mutex names its owner
// by it.
thread_local int idBeforeFork = 0;

// In the child: a mutex that a missing thread held is made free again; one
// that the forking thread held stays held by it, as often as it was
// (glibc names a recursive mutex's owner by thread id, which is new in the
// child).
// Making and locking a fresh pthread mutex does not fail; if it did, the child would end.
// NOLINTNEXTLINE(bugprone-exception-escape)
void adoptMutexInChild(Poco::Mutex& mutex) noexcept {
  const pthread_mutex_t& held = pthreadMutexOf(mutex);
  const bool ours = held.__data.__owner == idBeforeFork;
  const unsigned depth = ours ? held.__data.__count : 0;
  new (&mutex) Poco::Mutex;
  try {
    for (unsigned i = 0; i < depth; ++i) mutex.lock();
  } catch (...) {
    // A fresh mutex taken by its only thread does not fail.
  }
}

FrameRecorder* recorderToFork = nullptr;

void prepare() {
  recorderToFork = createdRecorder.load(std::memory_order_acquire);
  idBeforeFork = static_cast<int>(syscall(SYS_gettid));
  if (recorderToFork != nullptr) recorderToFork->beforeFork();
}

void inParent() {
  if (recorderToFork != nullptr) recorderToFork->afterForkInParent();
}

void inChild() {
  frame_clock::forgetThreadId();
  if (recorderToFork != nullptr) recorderToFork->afterForkInChild();
}

}  // namespace

void FrameRecorder::beforeFork() { lock.lock(); }

void FrameRecorder::afterForkInParent() { lock.unlock(); }

void FrameRecorder::afterForkInChild() {
  adoptMutexInChild(lock);
  adoptMutexInChild(bindingLock);
  waiters.resetAfterFork();
  tickets.visitGate().store(0, std::memory_order_relaxed);
  tickets.abandonWritersAfterFork();
  forgetOtherThreadsAfterFork();
  lock.unlock();
}

void registerForkHandlers() noexcept { pthread_atfork(&prepare, &inParent, &inChild); }
#else
void FrameRecorder::beforeFork() {}
void FrameRecorder::afterForkInParent() {}
void FrameRecorder::afterForkInChild() {}
void registerForkHandlers() noexcept {}
#endif

}  // namespace velkor
