// SPDX-License-Identifier: MIT
// A producer in C: hands every record it sees to store(), from any thread.
#include <string.h>

#include "velkor.h"

void produce_records(void) {
  static const char* const kRecords[] = {"SENSOR|TEMP|21.5C", "heartbeat", "ALERT|door open"};
  for (int i = 0; i < 3; ++i) {
    const int32_t kind = i == 1 ? 1 : VELKOR_FRAME_KIND;  // the heartbeat (kind 1, code 0) is not a frame
    store(kind, 0, kRecords[i], (int16_t)strlen(kRecords[i]));
  }
}
