// SPDX-License-Identifier: MIT
// A client in C: switches recording on, takes the frames, prints them with
// their count and the drop count, and hands the list back to the library.
#include <stdio.h>

#include "velkor.h"

void produce_records(void);  // producer.c

int main(void) {
  if (velkor_enable_storage(true) != 0) return 1;
  produce_records();
  uint64_t dropped = 0;
  VelkorFrames* frames = velkor_take_frames(&dropped);
  if (frames == NULL) return 1;
  printf("%lu frames, %lu dropped\n", (unsigned long)frames->count, (unsigned long)dropped);
  for (size_t i = 0; i < frames->count; ++i)
    printf("  %.*s\n", (int)frames->frames[i].length, frames->frames[i].data);
  velkor_free_frames(frames);  // the library allocated the list; the library frees it
  return 0;
}
