// SPDX-License-Identifier: MIT
// A C host: the checked store, a take, and the list handed back.
#include <stdio.h>
#include <string.h>

#include "velkor.h"

int main(void) {
  const char* record = "SRC|TYPE|hello from C";
  if (velkor_enable_storage(true) != 0 || velkor_store(VELKOR_FRAME_KIND, 0, record, strlen(record)) != 0) {
    fprintf(stderr, "velkor: %s\n", velkor_last_error());
    return 1;
  }
  uint64_t dropped = 0;
  VelkorFrames* frames = velkor_take_frames(&dropped);  // null on a failure
  if (frames == NULL) return 1;
  for (size_t i = 0; i < frames->count; ++i)
    printf("%.*s\n", (int)frames->frames[i].length, frames->frames[i].data);
  velkor_free_frames(frames);  // the library's list, freed by the library
  return 0;
}
