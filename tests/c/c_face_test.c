// SPDX-License-Identifier: MIT
// The C face of velkor, from a program written in C (built as C99 with
// -pedantic, so velkor.h is proven to compile as C). Each case runs in a
// process of its own, named by the first argument: see tests/c/CMakeLists.txt.
//
// With VELKOR_TEST_FAILING_ALLOCATOR (Linux), the program also replaces the
// global operator new (failing_allocator_c.h) and injects failures into the
// library's own allocations.
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "proxies/test_proxy_c_controls.h"
#include "velkor.h"

#ifdef VELKOR_TEST_FAILING_ALLOCATOR
#include <pthread.h>

#include "failing_allocator_c.h"
#endif

enum { kCapacity = 10000 };

static int failures = 0;

#define CHECK(condition) check((condition), #condition, __FILE__, __LINE__)

static bool check(bool ok, const char* what, const char* file, int line) {
  if (!ok) {
    fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    ++failures;
  }
  return ok;
}

// A string literal as its bytes and its length, NUL bytes inside included.
#define BYTES(literal) literal, sizeof(literal) - 1

static void store_frame(const char* data, size_t length) { store(3, 0, data, (int16_t)length); }

// Stores `count` frames "frame <i>", short enough to need no allocation of
// their own in the store.
static void store_numbered(int count) {
  char text[32];
  for (int i = 0; i < count; ++i) {
    const int length = snprintf(text, sizeof text, "frame %d", i);
    store_frame(text, (size_t)length);
  }
}

// The frame holds exactly `length` bytes equal to `bytes`, followed by a NUL.
static bool frame_is(const VelkorFrame* frame, const char* bytes, size_t length) {
  return frame->length == length && memcmp(frame->data, bytes, length) == 0 && frame->data[length] == '\0';
}

static bool frame_is_text(const VelkorFrame* frame, const char* text) {
  return frame_is(frame, text, strlen(text));
}

static VelkorStatus status_now(void) {
  VelkorStatus status;
  memset(&status, 0xff, sizeof status);
  velkor_get_status(&status);
  return status;
}

// The frames a read returns from a full store of store_numbered(kCapacity).
static void check_full_store(const VelkorFrames* frames) {
  if (!CHECK(frames != NULL && frames->count == kCapacity)) return;
  CHECK(frame_is_text(&frames->frames[0], "frame 0"));
  CHECK(frame_is_text(&frames->frames[kCapacity - 1], "frame 9999"));
}

// ---- Reading through velkor_get_frames ------------------------------------

struct RecordCase {
  const char* name;
  int32_t kind;
  int32_t code;
  const char* record;
  size_t record_length;
  const char* stored;  // null: not a frame, nothing stored
  size_t stored_length;
};

static const struct RecordCase kRecords[] = {
    {"the third of three fields", 3, 0, BYTES("SRC|TYPE|payload"), BYTES("payload")},
    {"two fields, stored whole (code 100)", 0, 100, BYTES("ALERT|door open"), BYTES("ALERT|door open")},
    {"empty runs are not fields", 3, 0, BYTES("a||b|c"), BYTES("c")},
    {"NUL bytes kept", 3, 0, BYTES("\0a\0b\0"), BYTES("\0a\0b\0")},
    {"NUL bytes in the third field", 3, 0, BYTES("S|T|x\0y"), BYTES("x\0y")},
    {"an empty frame", 3, 0, BYTES(""), BYTES("")},
    {"an empty frame from null data", 3, 0, NULL, 0, BYTES("")},
    {"not a frame", 1, 1, BYTES("a|b|c"), NULL, 0},
    {"four fields, stored whole", 3, 0, BYTES("a|b|c|d"), BYTES("a|b|c|d")},
};
enum { kRecordCount = sizeof kRecords / sizeof kRecords[0] };

static void test_get_frames(void) {
  CHECK(velkor_enable_storage(true) == 0);
  VelkorFrames* empty = velkor_get_frames();
  if (CHECK(empty != NULL)) CHECK(empty->count == 0);
  velkor_free_frames(empty);

  size_t expected = 0;
  for (int i = 0; i < kRecordCount; ++i) {
    store(kRecords[i].kind, kRecords[i].code, kRecords[i].record, (int16_t)kRecords[i].record_length);
    if (kRecords[i].stored != NULL) ++expected;
  }
  // A read leaves the frames in the store: the second finds the same.
  for (int read = 0; read < 2; ++read) {
    VelkorFrames* frames = velkor_get_frames();
    if (!CHECK(frames != NULL) || !CHECK(frames->count == expected)) {
      velkor_free_frames(frames);
      return;
    }
    size_t next = 0;
    for (int i = 0; i < kRecordCount; ++i) {
      if (kRecords[i].stored == NULL) continue;
      if (!frame_is(&frames->frames[next++], kRecords[i].stored, kRecords[i].stored_length)) {
        fprintf(stderr, "read %d: wrong frame for the record case \"%s\"\n", read, kRecords[i].name);
        ++failures;
      }
    }
    velkor_free_frames(frames);
  }
  CHECK(status_now().stored == expected);
}

// ---- The take and its drop count -------------------------------------------

static void test_take_drop_count(void) {
  static const int kOffered[] = {0, 1, 37};
  CHECK(velkor_enable_storage(true) == 0);
  for (size_t i = 0; i < sizeof kOffered / sizeof kOffered[0]; ++i) {
    const int extra = kOffered[i];
    store_numbered(kCapacity);
    for (int j = 0; j < extra; ++j) store_frame(BYTES("one too many"));
    const VelkorStatus full = status_now();
    CHECK(full.stored == kCapacity && full.capacity == kCapacity);
    CHECK(full.dropped == (uint64_t)extra && full.overflowed == (extra > 0));

    uint64_t dropped = UINT64_MAX;
    VelkorFrames* frames = velkor_take_frames(&dropped);
    check_full_store(frames);
    velkor_free_frames(frames);
    if (!CHECK(dropped == (uint64_t)extra)) {
      fprintf(stderr, "  with %d frames over: %lu dropped\n", extra, (unsigned long)dropped);
    }

    const VelkorStatus after = status_now();
    CHECK(after.stored == 0 && after.dropped == 0 && !after.overflowed && after.recording);
    frames = velkor_take_frames(&dropped);
    if (CHECK(frames != NULL)) CHECK(frames->count == 0);
    CHECK(dropped == 0);
    velkor_free_frames(frames);
  }
}

// ---- Null arguments and the version ----------------------------------------

static void test_null_arguments(void) {
  velkor_free_frames(NULL);
  velkor_get_status(NULL);

  CHECK(velkor_enable_storage(true) == 0);
  store_frame(BYTES("kept"));
  VelkorFrames* frames = velkor_take_frames(NULL);
  if (CHECK(frames != NULL) && CHECK(frames->count == 1)) CHECK(frame_is_text(&frames->frames[0], "kept"));
  velkor_free_frames(frames);
  CHECK(status_now().stored == 0);

  // A null path switches forwarding only; with no proxy bound nothing is ready.
  CHECK(!velkor_initialize(true, NULL));
  VelkorStatus status = status_now();
  CHECK(status.forwarding && !status.proxy_loaded && !status.proxy_ready);
  CHECK(!velkor_initialize(false, NULL));
  CHECK(!status_now().forwarding);
  velkor_uninitialize();

  CHECK(strcmp(velkor_version(), VELKOR_VERSION_STRING) == 0);
  CHECK(strcmp(velkor_version(), "3.0.1") == 0);
}

// ---- A proxy that throws -----------------------------------------------------

static bool enable_fails(void) { return velkor_enable_storage(true) == -1; }
static bool clear_fails(void) { return velkor_clear_frames() == -1; }

static bool get_fails(void) {
  VelkorFrames* frames = velkor_get_frames();
  const bool failed = frames == NULL;
  velkor_free_frames(frames);
  return failed;
}

static bool take_fails(void) {
  VelkorFrames* frames = velkor_take_frames(NULL);
  const bool failed = frames == NULL;
  velkor_free_frames(frames);
  return failed;
}

struct ThrowingCase {
  const char* entry_point;  // the proxy's entry point that throws
  bool (*fails)(void);      // the C call, true when it reported the failure
};

static const struct ThrowingCase kThrowing[] = {
    {"enableStorage", enable_fails}, {"clearFrames", clear_fails}, {"getFrames", get_fails},
    {"getFrames", take_fails},       {"clearFrames", take_fails},
};

// The proxy's frames: a null entry is skipped.
static void add_proxy_entries(void) {
  test_proxy_add_entry("p1");
  test_proxy_add_entry(NULL);
  test_proxy_add_entry("p3");
}

static bool holds_proxy_frames(const VelkorFrames* frames) {
  return frames != NULL && frames->count == 2 && frame_is_text(&frames->frames[0], "p1") &&
         frame_is_text(&frames->frames[1], "p3");
}

static void test_throwing_proxy(void) {
  if (!CHECK(velkor_initialize(true, VELKOR_TEST_PROXY_PATH))) return;
  test_proxy_reset();
  add_proxy_entries();
  CHECK(velkor_enable_storage(true) == 0);

  // Each failure is reported, and the same call goes through once the proxy
  // stops throwing (the lock was released).
  for (size_t i = 0; i < sizeof kThrowing / sizeof kThrowing[0]; ++i) {
    test_proxy_throw_from(kThrowing[i].entry_point);
    const bool failed = kThrowing[i].fails();
    test_proxy_throw_from(NULL);
    if (!CHECK(failed)) fprintf(stderr, "  case %u: %s throwing\n", (unsigned)i, kThrowing[i].entry_point);
    CHECK(!kThrowing[i].fails());
  }
  CHECK(test_proxy_count("liveLists") == 0);
  CHECK(test_proxy_count("DestroyFramesPtr") == test_proxy_count("getFrames"));

  // A failed take clears nothing: not the drop count, not the overflow mark,
  // not the proxy; the next take hands over the proxy's frames and the count.
  static const struct {
    const char* entry_point;
    int stored;  // frames in the store after the failure; -1: not asserted
  } kTakeFailures[] = {
      // A forwarded read discards the local frames before it asks the proxy.
      {"getFrames", -1},
      // The forwarded read went through: its frames stay in the store.
      {"clearFrames", 2},
  };
  for (size_t i = 0; i < sizeof kTakeFailures / sizeof kTakeFailures[0]; ++i) {
    CHECK(velkor_clear_frames() == 0);
    store_numbered(kCapacity + 5);
    const int32_t clears = test_proxy_count("clearFrames");

    test_proxy_throw_from(kTakeFailures[i].entry_point);
    uint64_t dropped = 0;
    VelkorFrames* frames = velkor_take_frames(&dropped);
    test_proxy_throw_from(NULL);
    const char* name = kTakeFailures[i].entry_point;
    if (!CHECK(frames == NULL)) fprintf(stderr, "  %s throwing: the take went through\n", name);
    velkor_free_frames(frames);
    const VelkorStatus status = status_now();
    if (!CHECK(status.dropped == 5 && status.overflowed)) {
      fprintf(stderr, "  %s throwing: dropped %lu, overflowed %d\n", name, (unsigned long)status.dropped,
              status.overflowed);
    }
    if (kTakeFailures[i].stored >= 0 && !CHECK(status.stored == (uint32_t)kTakeFailures[i].stored)) {
      fprintf(stderr, "  %s throwing: %lu frames in the store\n", name, (unsigned long)status.stored);
    }
    CHECK(test_proxy_count("clearFrames") == clears);
    CHECK(test_proxy_count("liveLists") == 0);

    frames = velkor_take_frames(&dropped);
    CHECK(holds_proxy_frames(frames));
    CHECK(dropped == 5);
    velkor_free_frames(frames);
    CHECK(test_proxy_count("clearFrames") == clears + 1);
  }
  velkor_uninitialize();
}

// ---- Injected allocation failures (Linux) ----------------------------------

#ifdef VELKOR_TEST_FAILING_ALLOCATOR

static void* read_status(void* status) {
  velkor_get_status((VelkorStatus*)status);
  return NULL;
}

// Another thread gets the library's lock: a lock left held would block it
// (the test then ends at its ctest timeout).
static void check_lock_free(void) {
  pthread_t thread;
  VelkorStatus status;
  status.capacity = 0;
  if (!CHECK(pthread_create(&thread, NULL, read_status, &status) == 0)) return;
  pthread_join(thread, NULL);
  CHECK(status.capacity == kCapacity);
}

// The first call into the library creates the store; when that fails, the C
// call reports it and the next call creates the store.
struct FirstCall {
  const char* name;
  bool (*fails)(void);  // true when the call reported a failure
  bool reports;         // false for a call that never fails
};

static bool status_fails(void) {
  VelkorStatus status;
  velkor_get_status(&status);  // never fails, whatever it allocates
  return false;
}

static bool take_with_count_fails(void) {
  uint64_t dropped = 0;
  VelkorFrames* frames = velkor_take_frames(&dropped);
  const bool failed = frames == NULL;
  velkor_free_frames(frames);
  return failed;
}

static const struct FirstCall kFirstCalls[] = {
    {"enable", enable_fails, true},        {"clear", clear_fails, true},    {"get", get_fails, true},
    {"take", take_with_count_fails, true}, {"status", status_fails, false},
};

static void test_failed_first_call(const char* name) {
  const struct FirstCall* call = NULL;
  for (size_t i = 0; i < sizeof kFirstCalls / sizeof kFirstCalls[0]; ++i) {
    if (strcmp(kFirstCalls[i].name, name) == 0) call = &kFirstCalls[i];
  }
  if (!CHECK(call != NULL)) return;
  failing_allocator_fail_at(1);
  const bool reported = call->fails();
  const bool failed = failing_allocator_disarm();
  if (call->reports) {
    CHECK(failed);
    CHECK(reported == failed);
  }

  check_lock_free();
  CHECK(velkor_enable_storage(true) == 0);
  store_frame(BYTES("a|b|c"));
  VelkorFrames* frames = velkor_get_frames();
  if (CHECK(frames != NULL) && CHECK(frames->count == 1)) CHECK(frame_is_text(&frames->frames[0], "c"));
  velkor_free_frames(frames);
}

// A read that fails for memory returns null with the store as it was: its
// frames, its drop count and its overflow mark.
static VelkorFrames* read_by_get(uint64_t* dropped) {
  *dropped = 2;  // a get does not report the count
  return velkor_get_frames();
}

static VelkorFrames* read_by_take(uint64_t* dropped) { return velkor_take_frames(dropped); }

static void test_failed_allocations(void) {
  /* A take sizes its block ahead from the last take; when that allocation
     fails it sizes one under the lock instead, so a failure may be one that
     it did without. */
  static const struct {
    const char* name;
    VelkorFrames* (*read)(uint64_t* dropped);
    bool may_do_without;
  } kReads[] = {{"get", read_by_get, false}, {"take", read_by_take, true}};

  CHECK(velkor_enable_storage(true) == 0);
  for (size_t i = 0; i < sizeof kReads / sizeof kReads[0]; ++i) {
    CHECK(velkor_clear_frames() == 0);
    store_numbered(kCapacity + 2);
    size_t n = 1;
    for (;; ++n) {
      uint64_t dropped = 0;
      failing_allocator_fail_at(n);
      VelkorFrames* frames = kReads[i].read(&dropped);
      const bool failed = failing_allocator_disarm();
      if (!failed) {
        check_full_store(frames);
        CHECK(dropped == 2);
        velkor_free_frames(frames);
        break;
      }
      if (frames != NULL && kReads[i].may_do_without) {
        /* Done without: the whole store handed out all the same. */
        check_full_store(frames);
        CHECK(dropped == 2);
        velkor_free_frames(frames);
        store_numbered(kCapacity + 2);
        continue;
      }
      if (!CHECK(frames == NULL)) {
        fprintf(stderr, "  %s: allocation %u failed unreported\n", kReads[i].name, (unsigned)n);
      }
      velkor_free_frames(frames);
      check_lock_free();
      const VelkorStatus status = status_now();
      CHECK(status.stored == kCapacity && status.dropped == 2 && status.overflowed);
      if (n == 100) break;
    }
    if (!CHECK(n > 1)) fprintf(stderr, "  %s: no allocation of the read was seen\n", kReads[i].name);
    CHECK(n < 100);
  }
}

#endif  // VELKOR_TEST_FAILING_ALLOCATOR

// ---- The cases by name -------------------------------------------------------

// The diagnostic handler from C: the loading line, exactly as the debug
// output would have it (the loader's text is also the reason), reaches the
// handler with its context; after a null handler, nothing does.
struct Diagnostics {
  int lines;
  char last[2048];
};

static void keep_line(const char* line, void* context) {
  struct Diagnostics* seen = (struct Diagnostics*)context;
  ++seen->lines;
  snprintf(seen->last, sizeof seen->last, "%s", line);
}

static void test_diagnostic_handler(void) {
  static const char kMissing[] = "/nonexistent/velkor_no_such_proxy.so";
  struct Diagnostics seen = {0, ""};
  velkor_set_diagnostic_handler(keep_line, &seen);
  CHECK(!velkor_initialize(true, kMissing));
  char expected[2048];
  snprintf(expected, sizeof expected, "Ostrelo proxy loading failure: %s\n", velkor_last_error());
  CHECK(seen.lines == 1);
  CHECK(strcmp(seen.last, expected) == 0);
  CHECK(strstr(seen.last, kMissing) != NULL);

  velkor_set_diagnostic_handler(NULL, &seen);
  CHECK(!velkor_initialize(true, kMissing));
  CHECK(seen.lines == 1);
}

static const struct {
  const char* name;
  void (*run)(void);
} kCases[] = {
    {"get_frames", test_get_frames},
    {"take_drop_count", test_take_drop_count},
    {"null_arguments", test_null_arguments},
    {"throwing_proxy", test_throwing_proxy},
    {"diagnostic_handler", test_diagnostic_handler},
#ifdef VELKOR_TEST_FAILING_ALLOCATOR
    {"failed_allocations", test_failed_allocations},
#endif
};

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s CASE   (or failed_first_call/CALL)\n", argv[0]);
    return 2;
  }
  const char* name = argv[1];
  bool found = false;
#ifdef VELKOR_TEST_FAILING_ALLOCATOR
  static const char kFirstCallPrefix[] = "failed_first_call/";
  if (strncmp(name, kFirstCallPrefix, sizeof kFirstCallPrefix - 1) == 0) {
    test_failed_first_call(name + sizeof kFirstCallPrefix - 1);
    found = true;
  }
#endif
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    if (strcmp(kCases[i].name, name) == 0) {
      kCases[i].run();
      found = true;
    }
  }
  if (!found) {
    fprintf(stderr, "unknown case: %s\n", name);
    return 2;
  }
  if (failures > 0) fprintf(stderr, "%s: %d checks failed\n", name, failures);
  return failures == 0 ? 0 : 1;
}
