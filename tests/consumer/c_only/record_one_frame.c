// SPDX-License-Identifier: MIT
// A client written in C, in a project that enables no C++: records one frame
// through the C face and takes it back. Exits 0 only when it comes back as
// it was stored.
#include <stdio.h>
#include <string.h>
#include <velkor.h>
#include <velkor_proxy.h>

int main(void) {
  static const char kRecord[] = "c-consumer|check|frame from C";
  static const char kExpected[] = "frame from C";
  if (velkor_enable_storage(true) != 0 || velkor_store(3, 0, kRecord, strlen(kRecord)) != 0) {
    fprintf(stderr, "velkor failed: %s\n", velkor_last_error());
    return 1;
  }
  VelkorFrames* frames = velkor_take_frames(NULL);
  const int ok = frames != NULL && frames->count == 1 && frames->frames[0].length == strlen(kExpected) &&
                 memcmp(frames->frames[0].data, kExpected, strlen(kExpected)) == 0;
  velkor_free_frames(frames);
  if (!ok) {
    fprintf(stderr, "expected the one frame \"%s\" back\n", kExpected);
    return 1;
  }
  printf("recorded and taken back from C: %s (velkor %s)\n", kExpected, velkor_version());
  return 0;
}
