// SPDX-License-Identifier: MIT
/* A proxy written in C, built twice (PROXY_IDENTITY "first" and "second").
   Both builds define the same default-visibility global, proxy_identity, and
   their getFrames hands out its value: loaded with global symbols, the
   second build's references would bind to the first's global, and hand out
   the first one's data. Its getFrames may rebind to another proxy, as a
   callback from an entry point does. */
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>

#include "velkor.h"
#include "velkor_proxy.h"

VELKOR_PROXY_VISIBLE const char* proxy_identity = PROXY_IDENTITY;

static const char* rebindPath = NULL;

/* The next getFrames unbinds this proxy and binds the one at `path`. */
VELKOR_PROXY_VISIBLE void identity_proxy_rebind_from_get_frames(const char* path) { rebindPath = path; }

VELKOR_PROXY_EXPORT void _COM_Velkor_enableStorage(bool enable) { (void)enable; }

VELKOR_PROXY_EXPORT void _COM_Velkor_getFrames(char*** list, int32_t* count) {
  char** array = malloc(sizeof(char*));
  if (array == NULL) return;
  array[0] = (char*)proxy_identity;
  *list = array;
  *count = 1;
  if (rebindPath != NULL) {
    const char* path = rebindPath;
    rebindPath = NULL;
    velkor_uninitialize();
    velkor_initialize(true, path);
  }
}

VELKOR_PROXY_EXPORT void _COM_Velkor_DestroyFramesPtr(char*** list, int32_t count) {
  (void)count;
  free(*list);
  *list = NULL;
}

VELKOR_PROXY_EXPORT void _COM_Velkor_clearFrames(void) {}
