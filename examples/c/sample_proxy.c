// SPDX-License-Identifier: MIT
/* A sample proxy library for velkor, written in C (C99).

   It does what the C++ sample (examples/sample_proxy/sample_proxy.cpp)
   does: it keeps a bounded list of frames of its own, fed through
   sample_proxy_push() by whoever produces them. While velkor forwards to
   it, velkor's clients see these frames instead of the locally recorded
   ones. Every list handed out by _COM_Velkor_getFrames is allocated here
   and freed here, in _COM_Velkor_DestroyFramesPtr.

   velkor calls the entry points under its own lock, one at a time, but a
   producer may push from any thread: the list has a lock of its own. */
#include <stdlib.h>
#include <string.h>

#include "velkor_proxy.h"

#if defined(_WIN32)
#include <windows.h>
static SRWLOCK lock = SRWLOCK_INIT;
static void lock_frames(void) { AcquireSRWLockExclusive(&lock); }
static void unlock_frames(void) { ReleaseSRWLockExclusive(&lock); }
#else
#include <pthread.h>
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static void lock_frames(void) { pthread_mutex_lock(&lock); }
static void unlock_frames(void) { pthread_mutex_unlock(&lock); }
#endif

enum { kLimit = 1000 }; /* the oldest frames go first */

/* A ring of kLimit slots: `count` frames from `oldest` on. */
static char* frames[kLimit];
static int32_t oldest = 0;
static int32_t count = 0;
static bool enabled = false;

static char* copy_of(const char* text) {
  const size_t size = strlen(text) + 1;
  char* copy = malloc(size);
  if (copy != NULL) memcpy(copy, text, size);
  return copy;
}

static void drop_all(void) {
  for (int32_t i = 0; i < count; ++i) free(frames[(oldest + i) % kLimit]);
  oldest = 0;
  count = 0;
}

/* Feeds one frame to the proxy; kept only while velkor's client has
   recording switched on. A frame that finds no memory is dropped. */
VELKOR_PROXY_EXPORT void sample_proxy_push(const char* text);
VELKOR_PROXY_EXPORT void sample_proxy_push(const char* text) {
  if (text == NULL) return;
  char* copy = copy_of(text);
  if (copy == NULL) return;
  lock_frames();
  if (!enabled) {
    unlock_frames();
    free(copy);
    return;
  }
  if (count == kLimit) {
    free(frames[oldest]);
    oldest = (oldest + 1) % kLimit;
    --count;
  }
  frames[(oldest + count) % kLimit] = copy;
  ++count;
  unlock_frames();
}

VELKOR_PROXY_EXPORT void _COM_Velkor_enableStorage(bool enable) {
  lock_frames();
  enabled = enable;
  unlock_frames();
}

/* A copy of the list: an array of `count` strings. Without memory for it,
   no list (velkor then reads no frames from the proxy). */
VELKOR_PROXY_EXPORT void _COM_Velkor_getFrames(char*** list, int32_t* list_count) {
  *list = NULL;
  *list_count = 0;
  lock_frames();
  char** array = calloc(count > 0 ? (size_t)count : 1, sizeof *array);
  bool complete = array != NULL;
  for (int32_t i = 0; complete && i < count; ++i) {
    array[i] = copy_of(frames[(oldest + i) % kLimit]);
    complete = array[i] != NULL;
  }
  if (complete) {
    *list = array;
    *list_count = count;
  } else if (array != NULL) {
    for (int32_t i = 0; i < count; ++i) free(array[i]);
    free(array);
  }
  unlock_frames();
}

VELKOR_PROXY_EXPORT void _COM_Velkor_DestroyFramesPtr(char*** list, int32_t list_count) {
  if (list == NULL || *list == NULL) return;
  for (int32_t i = 0; i < list_count; ++i) free((*list)[i]);
  free(*list);
  *list = NULL;
}

VELKOR_PROXY_EXPORT void _COM_Velkor_clearFrames(void) {
  lock_frames();
  drop_all();
  unlock_frames();
}
