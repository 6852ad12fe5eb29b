// SPDX-License-Identifier: MIT
#include "c_host_scenario.h"

#include <stdio.h>
#include <string.h>

enum { kCapacity = 10000 };

static int failures = 0;

#define CHECK(condition) check((condition), #condition, __LINE__)

static bool check(bool ok, const char* what, int line) {
  if (!ok) {
    fprintf(stderr, "c_host_scenario.c:%d: check failed: %s\n", line, what);
    ++failures;
  }
  return ok;
}

#define BYTES(literal) literal, sizeof(literal) - 1

static bool frame_is(const VelkorFrame* frame, const char* bytes, size_t length) {
  return frame->length == length && memcmp(frame->data, bytes, length) == 0 && frame->data[length] == '\0';
}

struct Record {
  int32_t kind;
  int32_t code;
  const char* record;
  size_t record_length;
  const char* stored;  // null: not a frame
  size_t stored_length;
};

static const struct Record kRecords[] = {
    {3, 0, BYTES("SRC|TYPE|payload"), BYTES("payload")},
    {0, 100, BYTES("two|fields"), BYTES("two|fields")},
    {3, 0, BYTES("x\0y"), BYTES("x\0y")},
    {3, 0, BYTES(""), BYTES("")},
    {1, 1, BYTES("not|a|frame"), NULL, 0},
};
enum { kRecordCount = sizeof kRecords / sizeof kRecords[0], kFrameCount = kRecordCount - 1 };

// The diagnostic handler's record of the lines it was given.
struct Diagnostics {
  int lines;
  char last[2048];
};

static void keep_line(const char* line, void* context) {
  struct Diagnostics* seen = (struct Diagnostics*)context;
  ++seen->lines;
  snprintf(seen->last, sizeof seen->last, "%s", line);
}

int run_c_host_scenario(const CFunctions* velkor, const char* host) {
  CHECK(strcmp(velkor->version(), "3.0.1") == 0);
  VelkorStatus status;
  velkor->get_status(&status);
  CHECK(status.capacity == kCapacity && status.stored == 0 && !status.recording);

  // Recorded, then read: the get leaves the frames in the store.
  CHECK(velkor->enable_storage(true) == 0);
  for (int i = 0; i < kRecordCount; ++i) {
    velkor->store(kRecords[i].kind, kRecords[i].code, kRecords[i].record, (int16_t)kRecords[i].record_length);
  }
  VelkorFrames* frames = velkor->get_frames();
  if (CHECK(frames != NULL) && CHECK(frames->count == kFrameCount)) {
    for (int i = 0; i < kFrameCount; ++i) {
      CHECK(frame_is(&frames->frames[i], kRecords[i].stored, kRecords[i].stored_length));
    }
  }
  velkor->free_frames(frames);

  // Waits: satisfied at once; one frame more than stored times out.
  CHECK(velkor->wait_frames(kFrameCount, 0));
  CHECK(!velkor->wait_frames(kFrameCount + 1, 50));

  // Filled past its limit, then taken with the drop count.
  for (int i = kFrameCount; i < kCapacity + 4; ++i) velkor->store(3, 0, BYTES("more"));
  velkor->get_status(&status);
  CHECK(status.stored == kCapacity && status.dropped == 4 && status.overflowed);
  uint64_t dropped = 0;
  frames = velkor->take_frames(&dropped);
  if (CHECK(frames != NULL) && CHECK(frames->count == kCapacity)) {
    CHECK(frame_is(&frames->frames[0], BYTES("payload")));
    CHECK(frame_is(&frames->frames[kCapacity - 1], BYTES("more")));
  }
  CHECK(dropped == 4);
  velkor->free_frames(frames);
  frames = velkor->take_frames(&dropped);
  if (CHECK(frames != NULL)) CHECK(frames->count == 0);
  CHECK(dropped == 0);
  velkor->free_frames(frames);
  velkor->free_frames(NULL);

  // The checked store: a length beyond int16_t is refused with a reason,
  // and the next call that succeeds empties the reason.
  static char longest[32768];
  CHECK(velkor->checked_store(3, 0, longest, sizeof longest) == -1);
  CHECK(strcmp(velkor->last_error(), "record of 32768 bytes, longer than 32767") == 0);
  CHECK(velkor->checked_store(3, 0, longest, sizeof longest - 1) == 0);
  CHECK(strcmp(velkor->last_error(), "") == 0);
  frames = velkor->take_frames(NULL);
  if (CHECK(frames != NULL) && CHECK(frames->count == 1))
    CHECK(frames->frames[0].length == sizeof longest - 1);
  velkor->free_frames(frames);

  // No proxy: a null path only switches forwarding.
  CHECK(!velkor->initialize(true, NULL));
  CHECK(strcmp(velkor->last_error(), "no proxy is bound, and no library path was given") == 0);
  CHECK(!velkor->initialize(false, NULL));
  velkor->uninitialize();
  velkor->store(3, 0, BYTES("a|b|c"));
  CHECK(velkor->clear_frames() == 0);
  velkor->get_status(&status);
  CHECK(status.stored == 0 && status.recording && !status.forwarding);

  // A failed load: its line goes to the handler instead of
  // OutputDebugStringA, the loader's text as the reason; a null handler
  // restores the debug output.
  struct Diagnostics seen = {0, ""};
  velkor->set_diagnostic_handler(keep_line, &seen);
  CHECK(!velkor->initialize(true, "C:\\velkor-missing\\proxy.dll"));
  char expected[2048];
  snprintf(expected, sizeof expected, "Ostrelo proxy loading failure: %s\n", velkor->last_error());
  CHECK(seen.lines == 1 && strcmp(seen.last, expected) == 0);
  velkor->set_diagnostic_handler(NULL, NULL);
  CHECK(!velkor->initialize(true, "C:\\velkor-missing\\proxy.dll"));
  CHECK(seen.lines == 1);

  printf("%s: %s\n", host, failures == 0 ? "all checks held" : "checks FAILED");
  return failures == 0 ? 0 : 1;
}
