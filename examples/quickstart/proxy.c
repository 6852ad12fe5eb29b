// SPDX-License-Identifier: MIT
// A proxy: while a client forwards to it, a read hands out its two frames.
#include <stdio.h>

#include "velkor_proxy.h"

static char first[] = "from the proxy", second[] = "and another";
static char* frames[] = {first, second};

VELKOR_PROXY_EXPORT void _COM_Velkor_enableStorage(bool enable) { printf("proxy: recording %d\n", enable); }
VELKOR_PROXY_EXPORT void _COM_Velkor_getFrames(char*** list, int32_t* count) {
  *list = frames;  // this list stays the proxy's; velkor copies the strings
  *count = 2;
}
VELKOR_PROXY_EXPORT void _COM_Velkor_DestroyFramesPtr(char*** list, int32_t count) {
  (void)list, (void)count;  // a static list: nothing to free
}
VELKOR_PROXY_EXPORT void _COM_Velkor_clearFrames(void) { printf("proxy: cleared\n"); }
