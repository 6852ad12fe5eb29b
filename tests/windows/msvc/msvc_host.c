// SPDX-License-Identifier: MIT
// A C host of velkor.dll built the way an MSVC or clang-cl user builds one:
// compiled for the MSVC target (clang --target=<arch>-pc-windows-msvc) and
// linked by lld-link against velkor.lib, the MSVC-format import library,
// and an import library of the few kernel32 functions it calls, made the
// same way (build-msvc-host). No MinGW file takes part, and there is no C
// runtime at all (MSVC's is not on Debian): the program is freestanding,
// starts at host_main and ends with ExitProcess.
//
// It stores through store() and velkor_store(), reads with get and take,
// waits (at once, for a producer thread, and into a timeout), reads the
// status, provokes failure reasons, and binds the C sample proxy, checking
// every result. Exits 0 when every check held.
// Usage: velkor_msvc_host PATH_TO_C_SAMPLE_PROXY_DLL
#include "velkor.h"

// ---- The kernel32 functions the host calls -------------------------------
#define WINAPI __stdcall
typedef void* Handle;
typedef unsigned long Dword;
typedef Dword(WINAPI* ThreadStart)(void* parameter);
typedef void(WINAPI* Procedure)(void);
__declspec(dllimport) Handle WINAPI GetStdHandle(Dword which);
__declspec(dllimport) int WINAPI
    WriteFile(Handle file, const void* data, Dword size, Dword* written, void* overlapped);
__declspec(dllimport) char* WINAPI GetCommandLineA(void);
__declspec(dllimport) _Noreturn void WINAPI ExitProcess(unsigned code);
__declspec(dllimport) Handle WINAPI CreateThread(void* attributes, size_t stack_size, ThreadStart start,
                                                 void* parameter, Dword flags, Dword* thread_id);
__declspec(dllimport) Dword WINAPI WaitForSingleObject(Handle handle, Dword milliseconds);
__declspec(dllimport) int WINAPI CloseHandle(Handle handle);
__declspec(dllimport) void WINAPI Sleep(Dword milliseconds);
__declspec(dllimport) Handle WINAPI GetModuleHandleA(const char* module);
__declspec(dllimport) Procedure WINAPI GetProcAddress(Handle module, const char* name);
#define STD_OUTPUT_HANDLE ((Dword)-11)
#define WAIT_OBJECT_0 0

// ---- Output and checks, without a C runtime ------------------------------
static size_t text_length(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

static void say(const char* text) {
  Dword written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (Dword)text_length(text), &written, NULL);
}

static void say_number(unsigned number) {
  char digits[12];
  int at = (int)sizeof digits - 1;
  digits[at] = '\0';
  do {
    digits[--at] = (char)('0' + number % 10);
    number /= 10;
  } while (number != 0);
  say(&digits[at]);
}

static int failures = 0;

#define CHECK(condition) check((condition), #condition, __LINE__)

static bool check(bool ok, const char* what, int line) {
  if (!ok) {
    say("msvc_host.c:");
    say_number((unsigned)line);
    say(": check failed: ");
    say(what);
    say("\n");
    ++failures;
  }
  return ok;
}

static bool bytes_equal(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

static bool text_equal(const char* a, const char* b) {
  const size_t length = text_length(b);
  return text_length(a) == length && bytes_equal(a, b, length);
}

static bool text_starts_with(const char* text, const char* start) {
  const size_t length = text_length(start);
  return text_length(text) >= length && bytes_equal(text, start, length);
}

#define BYTES(literal) literal, sizeof(literal) - 1

static bool frame_is(const VelkorFrame* frame, const char* bytes, size_t length) {
  return frame->length == length && bytes_equal(frame->data, bytes, length) && frame->data[length] == '\0';
}

// The host's one argument: what follows the program's name on the command
// line (quotes around it taken off).
static const char* first_argument(void) {
  const char* at = GetCommandLineA();
  if (*at == '"') {
    for (++at; *at != '\0' && *at != '"'; ++at) {
    }
    if (*at == '"') ++at;
  } else {
    while (*at != '\0' && *at != ' ' && *at != '\t') ++at;
  }
  while (*at == ' ' || *at == '\t') ++at;
  return at;
}

static char proxy_path[1024];

static bool read_proxy_path(void) {
  const char* argument = first_argument();
  size_t length = text_length(argument);
  if (length > 0 && argument[0] == '"') {
    ++argument;
    length -= length > 1 && argument[length - 2] == '"' ? 2 : 1;
  }
  if (length == 0 || length >= sizeof proxy_path) return false;
  for (size_t i = 0; i < length; ++i) proxy_path[i] = argument[i];
  proxy_path[length] = '\0';
  return true;
}

// ---- The scenario ----------------------------------------------------------
enum { kCapacity = 10000, kLate = 3 };

// A producer that stores kLate frames a little after it starts, for a
// client that waits for them.
static Dword WINAPI late_producer(void* unused) {
  (void)unused;
  Sleep(50);
  for (int i = 0; i < kLate; ++i) store(3, 0, BYTES("p|late|arrival"));
  return 0;
}

static void record_get_and_take(void) {
  VelkorStatus status;
  velkor_get_status(&status);
  CHECK(status.capacity == kCapacity && status.stored == 0 && status.dropped == 0);
  CHECK(!status.recording && !status.overflowed && !status.forwarding && !status.proxy_loaded &&
        !status.proxy_ready);

  CHECK(velkor_enable_storage(true) == 0);
  CHECK(text_equal(velkor_last_error(), ""));
  store(3, 0, BYTES("SRC|TYPE|payload"));
  store(0, 100, BYTES("two|fields"));
  store(1, 1, BYTES("not|a|frame"));
  CHECK(velkor_store(3, 0, BYTES("x\0y")) == 0);
  CHECK(velkor_store(3, 0, NULL, 0) == 0);

  VelkorFrames* frames = velkor_get_frames();
  if (CHECK(frames != NULL) && CHECK(frames->count == 4)) {
    CHECK(frame_is(&frames->frames[0], BYTES("payload")));
    CHECK(frame_is(&frames->frames[1], BYTES("two|fields")));
    CHECK(frame_is(&frames->frames[2], BYTES("x\0y")));
    CHECK(frame_is(&frames->frames[3], BYTES("")));
  }
  velkor_free_frames(frames);

  // Past the limit: the store keeps 10000 and counts the rest as dropped.
  for (int i = 4; i < kCapacity + 6; ++i) store(3, 0, BYTES("more"));
  velkor_get_status(&status);
  CHECK(status.stored == kCapacity && status.dropped == 6 && status.overflowed && status.recording);
  CHECK(velkor_wait_frames(kCapacity + 1, 5000));  // an overflowed store ends a wait at once

  uint64_t dropped = 0;
  frames = velkor_take_frames(&dropped);
  if (CHECK(frames != NULL) && CHECK(frames->count == kCapacity)) {
    CHECK(frame_is(&frames->frames[0], BYTES("payload")));
    CHECK(frame_is(&frames->frames[kCapacity - 1], BYTES("more")));
  }
  CHECK(dropped == 6);
  velkor_free_frames(frames);
  velkor_get_status(&status);
  CHECK(status.stored == 0 && status.dropped == 0 && !status.overflowed);
}

static void wait_for_a_producer(void) {
  CHECK(velkor_wait_frames(0, 0));
  CHECK(!velkor_wait_frames(1, 30));
  CHECK(text_equal(velkor_last_error(), "timed out"));  // the time ran out, not a release

  Handle producer = CreateThread(NULL, 0, late_producer, NULL, 0, NULL);
  if (!CHECK(producer != NULL)) return;
  CHECK(velkor_wait_frames(kLate, 20000));
  CHECK(WaitForSingleObject(producer, 20000) == WAIT_OBJECT_0);
  CloseHandle(producer);

  VelkorStatus status;
  velkor_get_status(&status);
  CHECK(status.stored == kLate);
  CHECK(velkor_clear_frames() == 0);
  velkor_get_status(&status);
  CHECK(status.stored == 0);
}

static void failure_reasons(void) {
  static char longest[32768];
  CHECK(velkor_store(3, 0, longest, sizeof longest) == -1);
  CHECK(text_equal(velkor_last_error(), "record of 32768 bytes, longer than 32767"));
  CHECK(velkor_store(3, 0, NULL, 5) == -1);
  CHECK(text_equal(velkor_last_error(), "null data with a length of 5"));
  CHECK(velkor_store(3, 0, longest, sizeof longest - 1) == 0);
  CHECK(text_equal(velkor_last_error(), ""));
  VelkorFrames* frames = velkor_take_frames(NULL);
  if (CHECK(frames != NULL) && CHECK(frames->count == 1))
    CHECK(frames->frames[0].length == sizeof longest - 1);
  velkor_free_frames(frames);

  CHECK(!velkor_initialize(false, NULL));
  CHECK(text_equal(velkor_last_error(), "no proxy is bound, and no library path was given"));
  CHECK(!velkor_initialize(false, "Z:\\no\\such\\proxy.dll"));
  CHECK(text_starts_with(velkor_last_error(), "Cannot load library"));
  VelkorStatus status;
  velkor_get_status(&status);
  CHECK(!status.proxy_loaded && !status.proxy_ready);
}

typedef void (*PushFunction)(const char* text);

static void bind_the_sample_proxy(void) {
  if (!CHECK(velkor_initialize(true, proxy_path))) {
    say("velkor_last_error: ");
    say(velkor_last_error());
    say("\n");
    return;
  }
  VelkorStatus status;
  velkor_get_status(&status);
  CHECK(status.proxy_loaded && status.proxy_ready && status.forwarding);

  // The proxy's own producer function, in the DLL that velkor loaded.
  Handle proxy = GetModuleHandleA(proxy_path);
  PushFunction push = NULL;
  if (CHECK(proxy != NULL)) push = (PushFunction)GetProcAddress(proxy, "sample_proxy_push");
  if (CHECK(push != NULL)) {
    CHECK(velkor_enable_storage(true) == 0);  // forwarded: the proxy records too
    push("from the proxy");
    push("and its second");
    store(3, 0, BYTES("a|local|frame"));  // replaced by the proxy's frames on a forwarded read
    VelkorFrames* frames = velkor_get_frames();
    if (CHECK(frames != NULL) && CHECK(frames->count == 2)) {
      CHECK(frame_is(&frames->frames[0], BYTES("from the proxy")));
      CHECK(frame_is(&frames->frames[1], BYTES("and its second")));
    }
    velkor_free_frames(frames);
    CHECK(velkor_clear_frames() == 0);  // forwarded: the proxy's list is emptied too
    frames = velkor_get_frames();
    if (CHECK(frames != NULL)) CHECK(frames->count == 0);
    velkor_free_frames(frames);
  }

  velkor_uninitialize();
  CHECK(text_equal(velkor_last_error(), ""));
  velkor_get_status(&status);
  CHECK(!status.proxy_loaded && !status.proxy_ready);
  CHECK(GetModuleHandleA(proxy_path) == NULL);  // unloaded
  store(3, 0, BYTES("local|again|after"));
  VelkorFrames* frames = velkor_take_frames(NULL);
  if (CHECK(frames != NULL) && CHECK(frames->count == 1)) CHECK(frame_is(&frames->frames[0], BYTES("after")));
  velkor_free_frames(frames);
}

_Noreturn void host_main(void);
_Noreturn void host_main(void) {
  if (!read_proxy_path()) {
    say("usage: velkor_msvc_host PATH_TO_C_SAMPLE_PROXY_DLL\n");
    ExitProcess(2);
  }
  CHECK(text_equal(velkor_version(), VELKOR_VERSION_STRING));
  record_get_and_take();
  wait_for_a_producer();
  failure_reasons();
  bind_the_sample_proxy();
  say(failures == 0 ? "MSVC-target host: all checks held\n" : "MSVC-target host: checks FAILED\n");
  ExitProcess(failures == 0 ? 0 : 1);
}
